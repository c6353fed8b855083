#pragma once

#include <atomic>
#include <functional>
#include <string>

struct _XDisplay;

namespace quillsway {

// One Xlib connection that outlives its server. Xlib's defaults end the process on any
// error, so every connection of ours is opened here: once the server has gone, the
// connection is lost for good and calls on it return at once with nothing.
class X11Connection {
public:
    // Opens `displayName` (DISPLAY when empty); isOpen says whether it did. `onLost` runs
    // once, on the thread whose call noticed that the server went away.
    explicit X11Connection(const std::string& displayName, std::function<void()> onLost = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    bool isLost() const { return lost_; }
    _XDisplay* display() const { return display_; }

    // What Xlib makes of `displayName`: DISPLAY's value when empty, for messages.
    static std::string describe(const std::string& displayName);

private:
    static void onIoErrorExit(_XDisplay* display, void* connection);

    std::function<void()> onLost_;
    std::atomic<bool> lost_ = false;
    _XDisplay* display_ = nullptr;
};

} // namespace quillsway
