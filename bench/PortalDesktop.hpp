#pragma once

// The headless desktops of scripts/with-test-services.sh whose portal the benchmarks post
// through, and a remote-desktop session granted there as a person grants it. GNOME: its
// compositor (QUILLSWAY_TEST_GNOME_DISPLAY), the session bus of its portals
// (QUILLSWAY_TEST_GNOME_BUS) and the command that answers the portal's dialog
// (QUILLSWAY_TEST_GNOME_CONSENT). Plasma: its compositor (QUILLSWAY_TEST_KDE_DISPLAY) and the bus
// of its portals (QUILLSWAY_TEST_KDE_BUS); its portal asks nothing of a program outside a sandbox.

#include "portal/PortalInputSink.hpp"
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

struct PortalDesktop {
    std::string display;
    std::string bus;
    // Empty where no dialog comes.
    std::string consent;
    RemoteDesktopPortal::Screens screens = RemoteDesktopPortal::Screens::eachMonitor;
    PortalInputSink::Units units = PortalInputSink::Units::gnome;

    // Each empty unless all of its variables are set.
    static std::optional<PortalDesktop> gnome() {
        const char* display = std::getenv("QUILLSWAY_TEST_GNOME_DISPLAY");
        const char* bus = std::getenv("QUILLSWAY_TEST_GNOME_BUS");
        const char* consent = std::getenv("QUILLSWAY_TEST_GNOME_CONSENT");
        if (display == nullptr || bus == nullptr || consent == nullptr) return std::nullopt;
        return PortalDesktop{display, bus, consent};
    }
    static std::optional<PortalDesktop> plasma() {
        const char* display = std::getenv("QUILLSWAY_TEST_KDE_DISPLAY");
        const char* bus = std::getenv("QUILLSWAY_TEST_KDE_BUS");
        if (display == nullptr || bus == nullptr) return std::nullopt;
        return PortalDesktop{display, bus, {}, RemoteDesktopPortal::Screens::wholeDesktop, PortalInputSink::Units::kde};
    }

    // A granted session, the dialog (where one comes) answered by the consent command; throws
    // std::runtime_error when none is granted within a minute.
    std::shared_ptr<RemoteDesktopPortal> grantedPortal() const {
        auto portal = std::make_shared<RemoteDesktopPortal>(bus, display, RemoteDesktopPortal::Tokens{}, screens);
        const auto answer = consent + " allow >/dev/null 2>&1";
        std::optional<std::thread> person;
        if (!consent.empty())
            person.emplace([&answer] { [[maybe_unused]] const int status = std::system(answer.c_str()); });
        portal->ask();
        using Access = RemoteDesktopPortal::Access;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (portal->access() == Access::asking && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (person) person->join();
        if (portal->access() != Access::granted) throw std::runtime_error("the portal granted no remote desktop");
        return portal;
    }
    std::shared_ptr<PortalInputSink> sink(std::shared_ptr<RemoteDesktopPortal> portal) const {
        return std::make_shared<PortalInputSink>(std::move(portal), units);
    }
};

// The floor of the portal's figures: the Notify call the sink makes, posted straight to the
// granted session at the stream pixel of (x, y).
inline void postThroughPortal(RemoteDesktopPortal& portal, int x, int y) {
    if (const auto pixel = streamPixel(portal.streams(), {double(x), double(y)}))
        portal.pointerMotionAbsolute(pixel->node, pixel->x, pixel->y);
}

} // namespace quillsway::bench
