#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillsway {

// A second X client for the tests and the benchmarks: its own connection, and on request a
// window over the whole screen that receives the pointer's button and motion events. Close
// it before its server stops: a plain Xlib connection ends the process when it finds its
// server gone.
class X11Observer {
public:
    struct Pointer {
        int x = 0;
        int y = 0;
        unsigned mask = 0;
    };

    // Throws std::runtime_error when the display does not open.
    explicit X11Observer(const std::string& name);
    ~X11Observer();
    X11Observer(const X11Observer&) = delete;
    X11Observer& operator=(const X11Observer&) = delete;

    // Maps the window over the screen; false when it does not map in time.
    bool watchScreen();

    // The events up to and including the first that `last` accepts; empty when it does not
    // come in time.
    std::vector<XEvent> eventsUntil(const std::function<bool(const XEvent&)>& last,
                                    std::chrono::milliseconds patience = std::chrono::seconds(5));
    // When the first event that `wanted` accepts was read, the events before it dropped;
    // empty when it does not come in time.
    std::optional<std::chrono::steady_clock::time_point>
    arrivalOf(const std::function<bool(const XEvent&)>& wanted,
              std::chrono::milliseconds patience = std::chrono::seconds(5));

    Pointer pointer();
    bool keyDown(KeySym keysym);
    bool anyKeyDown();

    int width() const;
    int height() const;
    Display* display() const { return display_; }

private:
    Display* display_;
};

} // namespace quillsway
