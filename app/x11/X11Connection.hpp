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
    // What the connection is for. One that only sends requests without replies reads
    // nothing from the server when it flushes.
    enum class Use { any, sendOnly };

    // Opens `displayName` (DISPLAY when empty); isOpen says whether it did. `onLost` runs
    // once, on the thread whose call noticed that the server went away.
    explicit X11Connection(const std::string& displayName, std::function<void()> onLost = {}, Use use = Use::any);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    bool isLost() const { return lost_; }
    _XDisplay* display() const { return display_; }

    // Hands the requests made so far to the server. XFlush also reads whatever the server
    // sent, two system calls each time; a send-only connection skips them and takes the
    // errors already read instead.
    void flush();

    // What Xlib makes of `displayName`: DISPLAY's value when empty, for messages.
    static std::string describe(const std::string& displayName);

private:
    static void onIoErrorExit(_XDisplay* display, void* connection);

    void markLost();

    std::function<void()> onLost_;
    Use use_;
    std::atomic<bool> lost_ = false;
    _XDisplay* display_ = nullptr;
};

} // namespace quillsway
