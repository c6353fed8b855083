#include "backend/InputBackend.hpp"
#include "wayland/WaylandTestSupport.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11EventSink.hpp"
#include "x11/X11TestSupport.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quillsway
