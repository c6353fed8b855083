#pragma once

#include "protocol/DisplayInfo.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillsway {

class WaylandConnection;

// Follows the compositor's outputs on a connection of its own, for the app's event loop:
// watch fileDescriptor() and call takeChanges() when it is readable.
class WaylandDisplayWatcher {
public:
    // Throws std::runtime_error when no compositor answers at `displayName`.
    explicit WaylandDisplayWatcher(const std::string& displayName = {});
    ~WaylandDisplayWatcher();
    WaylandDisplayWatcher(const WaylandDisplayWatcher&) = delete;
    WaylandDisplayWatcher& operator=(const WaylandDisplayWatcher&) = delete;

    int fileDescriptor() const;
    // Handles what has arrived without blocking; true when the displays differ from those
    // of the last call (or of the constructor).
    bool takeChanges();
    // The compositor went away; the process carries on.
    bool isLost() const;

private:
    std::unique_ptr<WaylandConnection> connection_;
    std::vector<DisplayInfo> displays_;
};

} // namespace quillsway
