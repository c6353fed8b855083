#pragma once

#include "platform/DisplayWatcher.hpp"
#include "portal/RemoteDesktopPortal.hpp"

#include <memory>

namespace quillsway {

// The displays of a remote-desktop session are its streams: they change when the desktop
// grants or refuses the session. A session whose portal left the bus is lost for good: a new
// portal is asked. One the person ended from the desktop waits for them to ask again.
class PortalDisplayWatcher final : public DisplayWatcher {
public:
    explicit PortalDisplayWatcher(std::shared_ptr<RemoteDesktopPortal> portal) : portal_(std::move(portal)) {}

    int fileDescriptor() const override { return portal_->changeDescriptor(); }
    bool takeChanges() override { return portal_->takeChange(); }
    bool isLost() const override { return portal_->access() == RemoteDesktopPortal::Access::gone; }

private:
    std::shared_ptr<RemoteDesktopPortal> portal_;
};

} // namespace quillsway
