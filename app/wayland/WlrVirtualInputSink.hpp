#pragma once

#include "input/EventPostingInjector.hpp"
#include "platform/WheelClicks.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillsway {

// Posts the injector's events to a wlroots compositor (sway, Hyprland, river, labwc,
// Wayfire) through a virtual pointer and a virtual keyboard on a connection of its own.
// A point is a logical pixel of the output layout, as in enumerateWaylandDisplays. The
// compositor going away never ends the process: posting becomes a no-op until reconnect().
class WlrVirtualInputSink final : public EventPostingInjector::Sink {
public:
    // Connects to `displayName` (WAYLAND_DISPLAY when empty; an absolute path names the
    // socket). Never throws for a missing compositor or protocol: the sink then starts not
    // connected.
    explicit WlrVirtualInputSink(const std::string& displayName = {});
    ~WlrVirtualInputSink() override;
    WlrVirtualInputSink(const WlrVirtualInputSink&) = delete;
    WlrVirtualInputSink& operator=(const WlrVirtualInputSink&) = delete;

    bool isConnected() const;
    // Connects again when not connected; true when connected afterwards. Safe while another
    // thread posts.
    bool reconnect();

    // Wayland tells no client where the pointer is: always empty, so the injector keeps its
    // own last point.
    std::optional<Point> pointerLocation() override;
    void post(const Event& event) override;

private:
    struct Keymap;
    struct Devices;

    void postEvent(Devices& devices, const Motion& motion);
    void postEvent(Devices& devices, const ButtonChange& change);
    void postEvent(Devices& devices, const Wheel& wheel);
    void postEvent(Devices& devices, const KeyChange& change);
    void connect();
    void markLost();

    const std::string displayName_;
    const std::unique_ptr<const Keymap> keymap_;
    std::mutex lock_;
    std::unique_ptr<Devices> devices_;
    std::atomic<bool> connected_ = false;
    bool backlogged_ = false;
    WheelClicks vertical_;
    WheelClicks horizontal_;
};

} // namespace quillsway
