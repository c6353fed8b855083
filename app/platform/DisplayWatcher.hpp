#pragma once

namespace quillsway {

// Follows a display server's screen layout on a connection of its own, for the owner's event
// loop: it watches fileDescriptor and calls takeChanges when that is readable. When the server
// goes away isLost turns true and the descriptor may stay readable, so the owner stops watching
// it and makes a new watcher once a server is back. Implementations throw std::runtime_error
// from their constructor when the server cannot be reached.
class DisplayWatcher {
public:
    virtual ~DisplayWatcher() = default;

    virtual int fileDescriptor() const = 0;
    // Reads what has arrived without blocking; true when the layout changed since the last call
    // (or since the watcher was made).
    virtual bool takeChanges() = 0;
    virtual bool isLost() const = 0;
};

} // namespace quillsway
