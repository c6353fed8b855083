#pragma once

// What the X11 benchmarks measure with beside the shared observer: the floor, XTest posted
// by a bare client, and arrivals that end the run when they do not come.

#include "Percentiles.hpp"
#include "X11Observer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace quillsway::bench {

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

private:
    Display* display_;
};

// When `wanted` arrived; throws std::runtime_error when it does not within 5 s.
inline Clock::time_point arrival(X11Observer& observer, const std::function<bool(const XEvent&)>& wanted) {
    const auto arrived = observer.arrivalOf(wanted);
    if (!arrived) throw std::runtime_error("an event did not arrive within 5 s");
    return *arrived;
}

// Accepts the pointer's motion to (x, y), or to within `within` of it on both axes.
inline std::function<bool(const XEvent&)> motionTo(int x, int y, int within = 0) {
    return [=](const XEvent& event) {
        return event.type == MotionNotify && std::abs(event.xmotion.x_root - x) <= within &&
               std::abs(event.xmotion.y_root - y) <= within;
    };
}

} // namespace quillsway::bench
