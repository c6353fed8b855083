#include "backend/InputBackend.hpp"

#include "wayland/WaylandDisplayWatcher.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "wayland/WaylandInputPermissions.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11DisplayWatcher.hpp"
#include "x11/X11Displays.hpp"
#include "x11/X11EventSink.hpp"
#include "x11/X11InputPermissions.hpp"

namespace quillsway {

InputBackend InputBackend::choose(const std::string& x11Display, const std::string& waylandDisplay) {
    if (waylandDisplay.empty()) return x11(x11Display);
    auto backend = InputBackend::wayland(waylandDisplay);
    const auto checks = checkWaylandInputPermissions(waylandDisplay);
    // Xwayland's XTest would reach X11 windows only: the tablet would seem connected while
    // most windows ignore it, so such a desktop gets no input at all and is told why.
    if (checks.displayReachable && !checks.inputExtension)
        backend.limitation = "This Wayland desktop offers no virtual pointer and keyboard (wlroots compositors such "
                             "as sway do), so input cannot be posted here. Log in to an X11 session to use Quillsway.";
    return backend;
}

InputBackend InputBackend::x11(const std::string& display) {
    auto sink = std::make_shared<X11EventSink>(display);
    return {
        sink,
        [display] { return quillsway::enumerateDisplays(display); },
        [display] { return checkX11InputPermissions(display); },
        [sink] { sink->reconnect(); },
        [display] { return std::make_unique<X11DisplayWatcher>(display); },
        display.empty() ? "DISPLAY is not set, so there is no X display to post input to."
                        : "The X display " + display + " cannot be reached; input waits until it is back.",
        std::nullopt,
    };
}

InputBackend InputBackend::wayland(const std::string& display) {
    auto sink = std::make_shared<WlrVirtualInputSink>(display);
    return {
        sink,
        [display] { return enumerateWaylandDisplays(display); },
        [display] { return checkWaylandInputPermissions(display); },
        [sink] { sink->reconnect(); },
        [display] { return std::make_unique<WaylandDisplayWatcher>(display); },
        "The Wayland compositor " + display + " cannot be reached; input waits until it is back.",
        std::nullopt,
    };
}

} // namespace quillsway
