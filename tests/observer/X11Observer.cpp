/*
 * Keeps a separate Xlib connection for tests: the constructor opens it, and the destructor closes
 * it. watchScreen maps an override-redirect window over the default screen and waits for its
 * MapNotify. arrivalOf reads events until a predicate accepts one or the deadline passes, and
 * eventsUntil builds on it by recording every event it inspects. The pointer and key queries ask
 * the server directly rather than using the event stream.
 */
#include "X11Observer.hpp"

#include <poll.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace quillsway {

X11Observer::X11Observer(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + name);
}

X11Observer::~X11Observer() { XCloseDisplay(display_); }

bool X11Observer::watchScreen() {
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from moving or decorating the window;
    // StructureNotifyMask is what delivers the MapNotify waited for below.
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    const Window window = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width()),
                                        static_cast<unsigned>(height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window);
    // Waits for the default patience; the window is never destroyed and lasts until the connection
    // closes.
    return !eventsUntil([](const XEvent& event) { return event.type == MapNotify; }).empty();
}

std::vector<XEvent> X11Observer::eventsUntil(const std::function<bool(const XEvent&)>& last,
                                             std::chrono::milliseconds patience) {
    std::vector<XEvent> events;
    const bool arrived = arrivalOf(
                             [&](const XEvent& event) {
                                 // Every event inspected is kept, including the accepted one,
                                 // which ends the vector.
                                 events.push_back(event);
                                 return last(event);
                             },
                             patience)
                             .has_value();
    return arrived ? events : std::vector<XEvent>{};
}

std::optional<std::chrono::steady_clock::time_point>
X11Observer::arrivalOf(const std::function<bool(const XEvent&)>& wanted, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    while (true) {
        // XPending also flushes queued requests, so the map request is sent before the first wait.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // The time is taken right after the event is read and before the predicate runs.
            const auto arrived = Clock::now();
            if (wanted(event)) return arrived;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // The poll result is not checked; the loop checks XPending and the deadline again either
        // way.
        pollfd readable{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

X11Observer::Pointer X11Observer::pointer() {
    Window root = 0;
    Window child = 0;
    Pointer state;
    int windowX = 0;
    int windowY = 0;
    // Coordinates are relative to the root window, and mask holds the button and modifier state.
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &state.x, &state.y, &windowX, &windowY,
                  &state.mask);
    return state;
}

bool X11Observer::keyDown(KeySym keysym) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const unsigned keycode = XKeysymToKeycode(display_, keysym);
    // XQueryKeymap returns 256 bits, one per keycode: keycode 38 is byte 4, bit 6. A keysym with
    // no keycode gives 0 and reports false.
    return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

bool X11Observer::anyKeyDown() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
}

int X11Observer::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }

int X11Observer::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

} // namespace quillsway
