#pragma once

#include "input/EventPostingInjector.hpp"
#include "platform/DisplayWatcher.hpp"
#include "platform/InputPermissions.hpp"
#include "portal/RemoteDesktopPortal.hpp"
#include "protocol/DisplayInfo.hpp"
#include "wayland/WaylandInputPermissions.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway {

// The display server the app posts input to and reads displays from, chosen at start and again
// each time the server answers anew (ChosenBackend). When WAYLAND_DISPLAY names a compositor: its
// wlroots virtual pointer and keyboard, else KWin's fake input, else the desktop portal's
// remote-desktop session (GNOME, KDE and others; on GNOME granted by the person in a dialog),
// else XTest through Xwayland (X11 windows only, said as a limitation); a compositor not running
// yet is waited for. Otherwise the X display of DISPLAY.
struct InputBackend {
    // What carries the input, in words a person reads: "KDE Plasma's fake input".
    std::string means;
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
    // The portal's session, when input goes through it: the person grants it in the desktop's
    // dialog, which portal->ask() opens.
    std::shared_ptr<RemoteDesktopPortal> portal;

    // `portalTokens` keep the portal's grant where it offers to keep one.
    static InputBackend choose(const std::string& x11Display, const std::string& waylandDisplay,
                               RemoteDesktopPortal::Tokens portalTokens = {});
    static InputBackend x11(const std::string& display);
    static InputBackend wayland(const std::string& display, WaylandInputProtocol protocol);
    // `desktop` is XDG_CURRENT_DESKTOP, which tells the portal's scroll units.
    static InputBackend portalSession(const std::string& waylandDisplay, const std::string& desktop,
                                      RemoteDesktopPortal::Tokens tokens);
};

} // namespace quillsway
