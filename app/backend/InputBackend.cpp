/*
 * Picks how input is posted and builds the matching InputBackend. With no Wayland display it uses
 * X11. Otherwise it uses the first Wayland protocol the compositor offers, or the wlroots backend
 * to wait for a compositor that cannot be reached yet. After that come the remote desktop portal
 * and then Xwayland, each with a limitation text. Each builder returns the description, a sink and
 * closures that capture the display name, the sink or the portal, so later calls reach the same
 * objects.
 */
#include "backend/InputBackend.hpp"

#include "portal/PortalDisplayWatcher.hpp"
#include "portal/PortalInputSink.hpp"

#include "wayland/KWinFakeInputSink.hpp"
#include "wayland/WaylandDisplayWatcher.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "wayland/WaylandInputPermissions.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11DisplayWatcher.hpp"
#include "x11/X11Displays.hpp"
#include "x11/X11EventSink.hpp"
#include "x11/X11InputPermissions.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quillsway {

InputBackend InputBackend::choose(const std::string& x11Display, const std::string& waylandDisplay,
                                  RemoteDesktopPortal::Tokens portalTokens) {
    // An empty WAYLAND_DISPLAY means X11 even when DISPLAY is empty too; x11("") then describes
    // waiting for a display.
    if (waylandDisplay.empty()) return x11(x11Display);
    // wlroots is tried before KDE's fake input, and the first protocol that offers its input
    // extension wins.
    for (const auto protocol : {WaylandInputProtocol::wlroots, WaylandInputProtocol::kwinFakeInput}) {
        if (checkWaylandInputPermissions(waylandDisplay, protocol).inputExtension)
            return wayland(waylandDisplay, protocol);
    }
    // A compositor that is not running yet is waited for.
    if (!checkWaylandInputPermissions(waylandDisplay).displayReachable)
        return wayland(waylandDisplay, WaylandInputProtocol::wlroots);
    // The portal is preferred over Xwayland, because Xwayland reaches X11 windows only.
    if (RemoteDesktopPortal::offeredVersion()) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        // An unset XDG_CURRENT_DESKTOP becomes "", which portalSession treats as not KDE.
        return portalSession(waylandDisplay, desktop ? desktop : "", std::move(portalTokens));
    }
    // With no X11 display either, a Wayland backend is still returned, and its limitation becomes
    // the problem shown to the person.
    if (x11Display.empty()) {
        auto backend = wayland(waylandDisplay, WaylandInputProtocol::wlroots);
        backend.limitation =
            "This Wayland desktop offers no way to post input: no virtual pointer and keyboard (as sway "
            "and its kin offer), no fake input for Quillsway (as KDE Plasma grants to its desktop "
            "file), no remote desktop portal (as GNOME offers) and no X11 display. Log in to an X11 "
            "session to use Quillsway.";
        return backend;
    }
    // Xwayland's XTest moves only its own pointer: said plainly, so that a tablet that seems
    // connected while native windows ignore it is no surprise.
    auto backend = x11(x11Display);
    backend.limitation = "This Wayland desktop offers Quillsway no way to reach its own windows, so input goes through "
                         "Xwayland and reaches X11 windows only.";
    // Plasma would grant it to a program its desktop file names: typically a copy run from
    // elsewhere than the package put it.
    if (isPlasmaCompositor(waylandDisplay)) {
        std::error_code unknown;
        // On an error read_symlink gives an empty path, so the hint names an empty Exec= value
        // rather than failing.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", unknown).string();
        *backend.limitation += " KDE Plasma lets a program post input when a desktop file names it: copy "
                               "org.quillsway.Computer.desktop to ~/.local/share/applications, set its Exec= to " +
                               program + ", and start Quillsway again.";
    }
    return backend;
}

InputBackend InputBackend::x11(const std::string& display) {
    // The same sink goes into the result and into the reconnect closure, so reconnecting acts on
    // the sink that posts.
    auto sink = std::make_shared<X11EventSink>(display);
    return {
        display.empty() ? std::string("XTest, once an X display is set") : "XTest on the X display " + display,
        sink,
        [display] { return quillsway::enumerateDisplays(display); },
        [display] { return checkX11InputPermissions(display); },
        [sink] { sink->reconnect(); },
        [display] { return std::make_unique<X11DisplayWatcher>(display); },
        display.empty() ? "DISPLAY is not set, so there is no X display to post input to."
                        : "The X display " + display + " cannot be reached; input waits until it is back.",
        std::nullopt,
        nullptr,
    };
}

InputBackend InputBackend::wayland(const std::string& display, WaylandInputProtocol protocol) {
    std::shared_ptr<WaylandInputSink> sink;
    // kwinFakeInput selects KDE's sink; every other protocol value gets the wlroots sink.
    if (protocol == WaylandInputProtocol::kwinFakeInput) {
        sink = std::make_shared<KWinFakeInputSink>(display);
    } else {
        sink = std::make_shared<WlrVirtualInputSink>(display);
    }
    return {
        protocol == WaylandInputProtocol::kwinFakeInput ? "KDE Plasma's fake input"
                                                        : "the wlroots virtual pointer and keyboard",
        sink,
        [display] { return enumerateWaylandDisplays(display); },
        [display, protocol] { return checkWaylandInputPermissions(display, protocol); },
        [sink] { sink->reconnect(); },
        [display] { return std::make_unique<WaylandDisplayWatcher>(display); },
        "The Wayland compositor " + display + " cannot be reached; input waits until it is back.",
        std::nullopt,
        nullptr,
    };
}

InputBackend InputBackend::portalSession(const std::string& waylandDisplay, const std::string& desktop,
                                         RemoteDesktopPortal::Tokens tokens) {
    // KDE is detected by substring. For example, "KDE" selects the whole desktop and KDE units,
    // while "GNOME" selects each monitor and GNOME units.
    const bool kde = desktop.find("KDE") != std::string::npos;
    auto portal = std::make_shared<RemoteDesktopPortal>("", waylandDisplay, std::move(tokens),
                                                        kde ? RemoteDesktopPortal::Screens::wholeDesktop
                                                            : RemoteDesktopPortal::Screens::eachMonitor);
    const auto units = kde ? PortalInputSink::Units::kde : PortalInputSink::Units::gnome;
    // The list is rebuilt from the portal's current streams on every call, with isMain false until
    // the leftmost is marked.
    const auto displays = [portal] {
        const auto streams = portal->streams();
        std::vector<DisplayInfo> displays;
        for (const auto& stream : streams)
            displays.push_back({stream.id, stream.name, stream.frame, stream.scale, false});
        // The leftmost is main, as on Wayland.
        const auto main = std::min_element(displays.begin(), displays.end(), [](const auto& a, const auto& b) {
            // Compares x first and y only on a tie. For example, frames at (1920,0) and (0,0) make
            // (0,0) main, and (0,0) against (0,1080) is settled by y.
            return std::pair(a.frame.x, a.frame.y) < std::pair(b.frame.x, b.frame.y);
        });
        // No streams gives an empty list with no main display.
        if (main != displays.end()) main->isMain = true;
        return displays;
    };
    return {
        "the desktop portal's remote desktop",
        std::make_shared<PortalInputSink>(portal, units),
        displays,
        [portal] {
            // The first flag is true unless the portal is unavailable; the second is true only
            // once access is granted. For example, asking gives {true, false}, so isTrusted stays
            // false until the grant.
            const auto access = portal->access();
            return InputPermissions{access != RemoteDesktopPortal::Access::unavailable,
                                    access == RemoteDesktopPortal::Access::granted};
        },
        [portal] { portal->poll(); },
        [portal] { return std::make_unique<PortalDisplayWatcher>(portal); },
        "The desktop's remote-desktop session has ended; input waits for a new one.",
        std::nullopt,
        portal,
    };
}

} // namespace quillsway
