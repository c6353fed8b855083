#pragma once

// The headless GNOME of scripts/with-test-services.sh for the benchmarks: its compositor
// (QUILLSWAY_TEST_GNOME_DISPLAY), the session bus of its portals (QUILLSWAY_TEST_GNOME_BUS) and
// the command that answers the portal's dialog (QUILLSWAY_TEST_GNOME_CONSENT), and a
// remote-desktop session granted there as a person grants it.

#include "portal/PortalStream.hpp"
#include "portal/RemoteDesktopPortal.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillsway::bench {

struct GnomeDesktop {
    std::string display;
    std::string bus;
    std::string consent;

    // Empty unless all three are set.
    static std::optional<GnomeDesktop> fromEnvironment() {
        const char* display = std::getenv("QUILLSWAY_TEST_GNOME_DISPLAY");
        const char* bus = std::getenv("QUILLSWAY_TEST_GNOME_BUS");
        const char* consent = std::getenv("QUILLSWAY_TEST_GNOME_CONSENT");
        if (display == nullptr || bus == nullptr || consent == nullptr) return std::nullopt;
        return GnomeDesktop{display, bus, consent};
    }

    // A session the portal's dialog granted, its answer given by the consent command; throws
    // std::runtime_error when none is granted within a minute.
    std::shared_ptr<RemoteDesktopPortal> grantedPortal() const {
        auto portal = std::make_shared<RemoteDesktopPortal>(bus, display, RemoteDesktopPortal::Tokens{});
        const auto answer = consent + " allow >/dev/null 2>&1";
        std::thread person([&answer] { [[maybe_unused]] const int status = std::system(answer.c_str()); });
        portal->ask();
        using Access = RemoteDesktopPortal::Access;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (portal->access() == Access::asking && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        person.join();
        if (portal->access() != Access::granted) throw std::runtime_error("the GNOME portal granted no remote desktop");
        return portal;
    }
};

// The floor of the portal's figures: the Notify call the sink makes, posted straight to the
// granted session at the stream pixel of (x, y).
inline void postThroughPortal(RemoteDesktopPortal& portal, int x, int y) {
    if (const auto pixel = streamPixel(portal.streams(), {double(x), double(y)}))
        portal.pointerMotionAbsolute(pixel->node, pixel->x, pixel->y);
}

} // namespace quillsway::bench
