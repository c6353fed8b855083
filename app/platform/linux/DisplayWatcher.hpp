#pragma once

#include <memory>
#include <string>

namespace quillsway {

class X11Connection;

// Watches the screen layout of `displayName` (DISPLAY when empty) on a connection of its
// own: the owner's event loop watches fileDescriptor and calls takeChanges when it is
// readable. When the server goes away, takeChanges reports a change once (the displays
// are gone) and isLost turns true; the descriptor then stays readable, so the owner stops
// watching it and makes a new watcher once a server is back.
class DisplayWatcher {
public:
    // Throws std::runtime_error when the display cannot be opened or has no RandR.
    explicit DisplayWatcher(const std::string& displayName = {});
    ~DisplayWatcher();
    DisplayWatcher(const DisplayWatcher&) = delete;
    DisplayWatcher& operator=(const DisplayWatcher&) = delete;

    int fileDescriptor() const;
    // Reads what has arrived without blocking; true when the screen layout changed since
    // the last call.
    bool takeChanges();
    bool isLost() const;

private:
    std::unique_ptr<X11Connection> connection_;
    int randrEventBase_ = 0;
    unsigned long edidAtom_ = 0;
    bool lossReported_ = false;
};

} // namespace quillsway
