/*
 * Provides the X clients an X11 benchmark measures with. Listener maps an override-redirect window
 * covering the default screen, selects button, motion and structure events on it, and timestamps
 * each event as it reads it. BarePoster posts XTest motion from a connection of its own, and
 * percentiles reduces latency samples to p50 and p99. Listener's constructor blocks until its
 * window's MapNotify arrives, so pointer events posted after construction reach the window. Every
 * wait reads and discards events until one matches and gives up after 5 s.
 */
#pragma once

// The X clients the X11 benchmarks measure with: a listener whose window over the whole
// screen receives every pointer event, and the floor, XTest posted by a bare client.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace quillsway::bench {

using Clock = std::chrono::steady_clock;

class Listener {
public:
    // Throws std::runtime_error when the display does not open or the window does not map.
    explicit Listener(const char* name) : display_(XOpenDisplay(name)) {
        if (display_ == nullptr) throw std::runtime_error("cannot open the display");
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes{};
        // Override-redirect keeps a window manager from moving or resizing the window, so it stays
        // over the whole screen.
        attributes.override_redirect = True;
        // StructureNotifyMask is what delivers MapNotify; without it the wait below would throw
        // after 5 s.
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        const Window window = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                            static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, window);
        waitFor([](const XEvent& event) { return event.type == MapNotify; });
    }
    ~Listener() { XCloseDisplay(display_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // When the first event that `wanted` accepts was read; earlier events are dropped.
    // Throws std::runtime_error when none comes within 5 s.
    Clock::time_point waitFor(const std::function<bool(const XEvent&)>& wanted) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (true) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // The time is taken as each event is read, not when a match is found, so an
                // event's own arrival is what gets returned.
                const auto arrived = Clock::now();
                if (wanted(event)) return arrived;
            }
            // Truncated to whole milliseconds, so under 1 ms left counts as expired and throws.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw std::runtime_error("an event did not arrive within 5 s");
            // Sleeps until the connection has data or the remaining time runs out, then loops back
            // to drain events.
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
    }

    Clock::time_point waitForMotionTo(int x, int y) {
        // Matches exact root coordinates only; an event at a nearby position is dropped like any
        // other.
        return waitFor([x, y](const XEvent& event) {
            return event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == y;
        });
    }

private:
    Display* display_;
    int width_ = 0;
    int height_ = 0;
};

// The floor: XTest straight from a minimal client.
class BarePoster {
public:
    explicit BarePoster(const char* name) : display_(XOpenDisplay(name)) {
        if (display_ == nullptr) throw std::runtime_error("cannot open the display");
    }
    ~BarePoster() { XCloseDisplay(display_); }
    BarePoster(const BarePoster&) = delete;
    BarePoster& operator=(const BarePoster&) = delete;

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XFlush(display_);
    }

    // XQueryPointer waits for the server's reply, so one call costs a full round trip; every
    // answer is discarded.
    void queryPointer() {
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    }

private:
    Display* display_;
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

inline Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    // The index is fraction × (size − 1), truncated. Example: with 100 samples, p50 reads index 49
    // and p99 reads index 98.
    const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

} // namespace quillsway::bench
