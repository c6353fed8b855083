#include "backend/InputBackend.hpp"
#include "portal/PortalInputSink.hpp"
#include "wayland/KWinFakeInputSink.hpp"
#include "wayland/WaylandTestSupport.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11EventSink.hpp"
#include "x11/X11TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quillsway {
namespace {

// A named Wayland display always wins over DISPLAY: on a Wayland desktop Xwayland's XTest
// would reach X11 windows only.
TEST(InputBackend, AWaylandSessionUsesItsCompositorAndAnX11SessionItsDisplay) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    QUILLSWAY_REQUIRE_DISPLAY();
    const std::string x11 = test::testDisplay();
    const std::string wayland = testWaylandDisplay();

    const auto onWayland = InputBackend::choose(x11, wayland);
    EXPECT_NE(std::dynamic_pointer_cast<WlrVirtualInputSink>(onWayland.sink), nullptr);
    EXPECT_EQ(onWayland.limitation, std::nullopt);
    EXPECT_EQ(onWayland.checkPermissions(), (InputPermissions{true, true}));

    const auto onX11 = InputBackend::choose(x11, "");
    EXPECT_NE(std::dynamic_pointer_cast<X11EventSink>(onX11.sink), nullptr);
    EXPECT_EQ(onX11.checkPermissions(), (InputPermissions{true, true}));

    // A compositor that is not running yet is waited for, never replaced by Xwayland.
    const auto notRunning = InputBackend::choose(x11, "quillsway-no-such-compositor");
    EXPECT_NE(std::dynamic_pointer_cast<WlrVirtualInputSink>(notRunning.sink), nullptr);
    EXPECT_EQ(notRunning.checkPermissions(), (InputPermissions{false, false}));
    EXPECT_NE(notRunning.unreachable.find("quillsway-no-such-compositor"), std::string::npos);
}

// On KDE Plasma the fake input its desktop file grants is used, not Xwayland; without a
// grant the app says how to give it one. The grant is written only once this program has been
// told it has none.
TEST(InputBackend, APlasmaSessionUsesTheGrantedFakeInputAndSaysHowToGrantIt) {
    QUILLSWAY_REQUIRE_KDE();
    QUILLSWAY_REQUIRE_DISPLAY();
    const auto program = std::filesystem::canonical("/proc/self/exe").string();
    if (!checkWaylandInputPermissions(testKdeDisplay(), WaylandInputProtocol::kwinFakeInput).inputExtension) {
        const auto ungranted = InputBackend::choose(test::testDisplay(), testKdeDisplay());
        EXPECT_NE(std::dynamic_pointer_cast<X11EventSink>(ungranted.sink), nullptr);
        ASSERT_TRUE(ungranted.limitation.has_value());
        EXPECT_NE(ungranted.limitation->find("Exec= to " + program), std::string::npos) << *ungranted.limitation;
    }

    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications()));
    const auto onPlasma = InputBackend::choose(test::testDisplay(), testKdeDisplay());
    EXPECT_NE(std::dynamic_pointer_cast<KWinFakeInputSink>(onPlasma.sink), nullptr);
    EXPECT_EQ(onPlasma.limitation, std::nullopt);
    EXPECT_EQ(onPlasma.checkPermissions(), (InputPermissions{true, true}));
    EXPECT_EQ(onPlasma.enumerateDisplays().size(), 2u);
}

// GNOME offers neither protocol. Without its portal on the session bus: XTest through Xwayland
// when there is an X display, said to reach X11 windows only; nothing, and said so, when there is
// none.
TEST(InputBackend, AGnomeSessionFallsBackToXwaylandAndSaysWhatThatCannotReach) {
    QUILLSWAY_REQUIRE_GNOME();
    QUILLSWAY_REQUIRE_DISPLAY();
    const auto withXwayland = InputBackend::choose(test::testDisplay(), testGnomeDisplay());
    EXPECT_NE(std::dynamic_pointer_cast<X11EventSink>(withXwayland.sink), nullptr);
    ASSERT_TRUE(withXwayland.limitation.has_value());
    EXPECT_NE(withXwayland.limitation->find("X11 windows only"), std::string::npos);

    const auto alone = InputBackend::choose("", testGnomeDisplay());
    EXPECT_NE(std::dynamic_pointer_cast<WlrVirtualInputSink>(alone.sink), nullptr);
    ASSERT_TRUE(alone.limitation.has_value());
    EXPECT_EQ(alone.checkPermissions(), (InputPermissions{true, false}));
}

// With its portal on the session bus, GNOME's remote desktop comes before Xwayland; nothing is
// posted, and no display offered, until the person grants it.
TEST(InputBackend, AGnomeSessionWithItsPortalGoesThroughThePortal) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    QUILLSWAY_REQUIRE_DISPLAY();
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", testGnomeBus(), 1), 0);
    const auto backend = InputBackend::choose(test::testDisplay(), testGnomeDisplay());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_NE(std::dynamic_pointer_cast<PortalInputSink>(backend.sink), nullptr);
    ASSERT_NE(backend.portal, nullptr);
    EXPECT_EQ(backend.limitation, std::nullopt);
    EXPECT_EQ(backend.checkPermissions(), (InputPermissions{true, false}));
    EXPECT_TRUE(backend.enumerateDisplays().empty());
}

} // namespace
} // namespace quillsway
