#pragma once

#include "platform/WheelClicks.hpp"
#include "wayland/WaylandInputSink.hpp"

#include <memory>
#include <string>

namespace quillsway {

// Posts the injector's events to a wlroots compositor (sway, Hyprland, river, labwc,
// Wayfire) through a virtual pointer and a virtual keyboard.
class WlrVirtualInputSink final : public WaylandInputSink {
public:
    explicit WlrVirtualInputSink(const std::string& displayName = {});
    ~WlrVirtualInputSink() override;

    // The injector serialises it with posting.
    void dropPartialScroll() override;

private:
    struct Keymap;
    struct Devices;

    bool bindDevices(WaylandConnection& connection) override;
    void dropDevices() override;
    void postEvent(WaylandConnection& connection, const Event& event) override;
    void postEvent(WaylandConnection& connection, const Motion& motion);
    void postEvent(WaylandConnection& connection, const ButtonChange& change);
    void postEvent(WaylandConnection& connection, const Wheel& wheel);
    void postEvent(WaylandConnection& connection, const KeyChange& change);

    const std::unique_ptr<const Keymap> keymap_;
    std::unique_ptr<Devices> devices_;
    WheelClicks vertical_;
    WheelClicks horizontal_;
};

} // namespace quillsway
