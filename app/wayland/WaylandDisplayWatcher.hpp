#pragma once

#include "platform/DisplayWatcher.hpp"
#include "protocol/DisplayInfo.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillsway {

class WaylandConnection;

// The outputs of the compositor at `displayName` (WAYLAND_DISPLAY when empty).
class WaylandDisplayWatcher final : public DisplayWatcher {
public:
    // Throws std::runtime_error when no compositor answers at `displayName`.
    explicit WaylandDisplayWatcher(const std::string& displayName = {});
    ~WaylandDisplayWatcher() override;
    WaylandDisplayWatcher(const WaylandDisplayWatcher&) = delete;
    WaylandDisplayWatcher& operator=(const WaylandDisplayWatcher&) = delete;

    int fileDescriptor() const override;
    bool takeChanges() override;
    bool isLost() const override;

private:
    std::unique_ptr<WaylandConnection> connection_;
    std::vector<DisplayInfo> displays_;
};

} // namespace quillsway
