/*
 * Posts the injector's events to an X server through XTest and answers pointer queries. It uses
 * two connections: poster_ for posting and querier_ for queries, with the latter guarded by
 * queryLock_. Process-wide error handlers are installed once so that errors do not end the
 * process. Per-connection exit handlers set the atomic lost_ flag, after which post does nothing
 * and pointerLocation returns nothing. Each wheel axis keeps its own remainder of pixels between
 * posts.
 */
#include "X11EventSink.hpp"

#include "support/Log.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

namespace quillsway {

namespace {

// The library's defaults end the process on any error; a lost server must not.
int onProtocolError(Display*, XErrorEvent* error) {
    // Logs the error code and returns, so the failed request is simply dropped.
    Log::debug("X11: request failed with error code " + std::to_string(error->error_code));
    return 0;
}

// Returning passes control on to the per-connection exit handler installed in the constructor.
int onIoError(Display*) { return 0; }

void installProcessHandlers() {
    // The handlers are process-wide, so call_once sets them a single time, even when several sinks
    // are made from different threads.
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(onProtocolError);
        XSetIOErrorHandler(onIoError);
    });
}

Display* openDisplay(const std::string& name) {
    // An empty name passes null, which makes Xlib read DISPLAY.
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) throw std::runtime_error("X11: cannot open display " + name);
    return display;
}

// XTest carries root coordinates as 16-bit integers.
int rootCoordinate(double value) { return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0))); }

// These are the X core buttons 1, 2 and 3 for left, middle and right. Any other value falls back
// to 1.
unsigned buttonNumber(MouseButton button) {
    switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
    }
    return 1;
}

} // namespace

X11EventSink::X11EventSink(const std::string& displayName) {
    installProcessHandlers();
    poster_ = openDisplay(displayName);
    // If the second connection fails, the first is closed before rethrowing, so nothing is left
    // open.
    try {
        querier_ = openDisplay(displayName);
    } catch (...) {
        XCloseDisplay(poster_);
        throw;
    }
    // The sink itself is the handler's data, so losing either connection marks this sink lost
    // instead of exiting.
    XSetIOErrorExitHandler(poster_, onConnectionLost, this);
    XSetIOErrorExitHandler(querier_, onConnectionLost, this);
    // Indexed by ModifierKey: shift, option, command, control.
    const KeySym keysyms[] = {XK_Shift_L, XK_Alt_L, XK_Super_L, XK_Control_L};
    // A keysym with no mapping gives keycode 0, which postEvent(KeyChange) later skips.
    for (std::size_t i = 0; i < modifierKeycodes_.size(); ++i) {
        modifierKeycodes_[i] = XKeysymToKeycode(poster_, keysyms[i]);
    }
}

X11EventSink::~X11EventSink() {
    XCloseDisplay(querier_);
    XCloseDisplay(poster_);
}

std::optional<Point> X11EventSink::pointerLocation() {
    // The lock serialises use of querier_, since any thread may ask for the location.
    std::lock_guard guard(queryLock_);
    if (lost_) return std::nullopt;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    const bool sameScreen =
        XQueryPointer(querier_, DefaultRootWindow(querier_), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    // lost_ is checked again because the query itself can run into the I/O error, and the outputs
    // then mean nothing. A false result means the pointer is on another screen.
    if (!sameScreen || lost_) return std::nullopt;
    return Point{double(rootX), double(rootY)};
}

void X11EventSink::post(const Event& event) {
    // Once the connection is lost, events are dropped without touching poster_.
    if (lost_) return;
    std::visit([this](const auto& value) { postEvent(value); }, event);
    // Flushing never waits for the server, so a slow client cannot stall the session.
    XFlush(poster_);
}

void X11EventSink::postEvent(const Motion& motion) { moveTo(motion.position); }

void X11EventSink::postEvent(const ButtonChange& change) {
    // The server presses where its pointer is, so the pointer goes there first.
    moveTo(change.position);
    // True presses the button and False releases it.
    XTestFakeButtonEvent(poster_, buttonNumber(change.button), change.action == ButtonAction::down, CurrentTime);
}

void X11EventSink::postEvent(const Wheel& wheel) {
    // Buttons 4 and 5 carry vertical scrolling, and buttons 6 and 7 carry horizontal scrolling.
    clickWheel(wheel.vertical, verticalRemainder_, 4, 5);
    clickWheel(wheel.horizontal, horizontalRemainder_, 6, 7);
}

void X11EventSink::postEvent(const KeyChange& change) {
    // The enum value indexes the array filled in the constructor, whose order follows the keysym
    // list.
    const unsigned keycode = modifierKeycodes_[static_cast<std::size_t>(change.key)];
    if (keycode == 0) return;
    XTestFakeKeyEvent(poster_, keycode, change.action == ButtonAction::down, CurrentTime);
}

void X11EventSink::moveTo(Point position) {
    XTestFakeMotionEvent(poster_, DefaultScreen(poster_), rootCoordinate(position.x), rootCoordinate(position.y),
                         CurrentTime);
}

// Positive pixels scroll up or left, as buttons 4 and 6 do; the remainder keeps the
// pixels of a click not yet complete, toward zero like the injector's.
void X11EventSink::clickWheel(std::int32_t pixels, std::int64_t& remainder, unsigned positiveButton,
                              unsigned negativeButton) {
    remainder += pixels;
    // Division truncates toward zero. Starting from 0, 120 pixels give 2 clicks with 14 left over.
    // Adding -80 then makes -66, which gives -1 click with -13 kept.
    const std::int64_t clicks = remainder / pixelsPerWheelClick;
    remainder -= clicks * pixelsPerWheelClick;
    // With zero clicks the loop below never runs, so the button chosen does not matter.
    const unsigned button = clicks > 0 ? positiveButton : negativeButton;
    for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
        // Each click is a press immediately followed by a release.
        XTestFakeButtonEvent(poster_, button, True, CurrentTime);
        XTestFakeButtonEvent(poster_, button, False, CurrentTime);
    }
}

void X11EventSink::markLost() {
    // exchange lets only the first loss log, even when both connections fail or different threads
    // report it.
    if (!lost_.exchange(true)) Log::error("X11: the display connection is lost; input is no longer posted");
}

// Xlib passes the sink back as untyped data, and this static function turns it into the sink
// again.
void X11EventSink::onConnectionLost(Display*, void* sink) { static_cast<X11EventSink*>(sink)->markLost(); }

} // namespace quillsway
