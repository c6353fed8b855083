/*
 * Picks a display server for posting input and bundles its parts into one InputBackend. These are
 * a shared sink, functions that enumerate displays, check rights and reconnect, a watcher factory,
 * an unreachable message and an optional limitation. Each lambda captures the display name by
 * value, and the reconnect lambda captures a shared_ptr to the sink, so the bundle outlives this
 * call.
 */
#include "InputBackend.hpp"

#include "DisplayWatcher.hpp"
#include "WaylandDisplayWatcher.hpp"
#include "WaylandDisplays.hpp"
#include "WaylandInputPermissions.hpp"
#include "WlrVirtualInputSink.hpp"
#include "X11Displays.hpp"
#include "X11EventSink.hpp"

namespace quillsway {

InputBackend InputBackend::choose(const std::string& x11Display, const std::string& waylandDisplay) {
    // With no Wayland display name, X11 is the only choice.
    if (waylandDisplay.empty()) return x11(x11Display);
    const auto wayland = checkWaylandInputPermissions(waylandDisplay);
    // Wayland is chosen only when both checked fields hold.
    if (wayland.axTrusted && wayland.postEventAccess) return InputBackend::wayland(waylandDisplay);
    constexpr const char* noVirtualInput =
        "This Wayland desktop offers no virtual pointer Quillsway can use (a wlroots compositor such as sway does)";
    if (x11Display.empty()) {
        // Even without virtual input the Wayland backend is kept, since no X display is there to
        // fall back on. The limitation text says input cannot be posted.
        auto backend = InputBackend::wayland(waylandDisplay);
        backend.limitation = std::string(noVirtualInput) + ", and there is no X display: input cannot be posted.";
        return backend;
    }
    // With an X display available, input falls back to Xwayland and reaches only X11 windows.
    auto backend = x11(x11Display);
    backend.limitation = std::string(noVirtualInput) + "; input goes through Xwayland and reaches X11 windows only.";
    return backend;
}

InputBackend InputBackend::x11(const std::string& display) {
    auto sink = std::make_shared<X11EventSink>(display);
    return {
        sink,
        [display] { return quillsway::enumerateDisplays(display); },
        [display] { return checkInputPermissions(display); },
        [sink] {
            // Reconnects only when the sink reports it is disconnected, so a healthy sink costs
            // one check per call.
            if (!sink->isConnected()) sink->reconnect();
        },
        [display] { return std::make_unique<DisplayChangeNotifier::WatchOf<DisplayWatcher>>(display); },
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
        [sink] {
            // Follows the same rule as the X11 reconnect: reconnect only while disconnected.
            if (!sink->isConnected()) sink->reconnect();
        },
        [display] { return std::make_unique<DisplayChangeNotifier::WatchOf<WaylandDisplayWatcher>>(display); },
        "The Wayland compositor " + display + " cannot be reached; input waits until it is back.",
        std::nullopt,
    };
}

} // namespace quillsway
