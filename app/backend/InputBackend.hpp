#pragma once

#include "input/EventPostingInjector.hpp"
#include "platform/DisplayWatcher.hpp"
#include "platform/InputPermissions.hpp"
#include "protocol/DisplayInfo.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway {

// The display server the app posts input to and reads displays from, chosen at start: the
// Wayland compositor of WAYLAND_DISPLAY when one is named (input works only where it offers
// the wlroots virtual pointer and keyboard), else the X display of DISPLAY.
struct InputBackend {
    std::shared_ptr<EventPostingInjector::Sink> sink;
    std::function<std::vector<DisplayInfo>()> enumerateDisplays;
    std::function<InputPermissions()> checkPermissions;
    // Reconnects the sink unless it is connected.
    std::function<void()> reconnect;
    // Throws when the server cannot be reached.
    std::function<std::unique_ptr<DisplayWatcher>()> watchDisplays;
    // Said while the server cannot be reached.
    std::string unreachable;
    // What this choice cannot do on this desktop, if anything.
    std::optional<std::string> limitation;

    static InputBackend choose(const std::string& x11Display, const std::string& waylandDisplay);
    static InputBackend x11(const std::string& display);
    static InputBackend wayland(const std::string& display);
};

} // namespace quillsway
