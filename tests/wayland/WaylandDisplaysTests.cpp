#include "wayland/WaylandDisplayWatcher.hpp"
#include "wayland/WaylandDisplays.hpp"

#include "WaylandTestSupport.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <stdexcept>

namespace quillsway {
namespace {

// Waits for the watcher's descriptor, then asks it; a change the compositor announces in
// several messages may take more than one wake-up.
bool watcherSeesChange(WaylandDisplayWatcher& watcher) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{watcher.fileDescriptor(), POLLIN, 0};
        ::poll(&readable, 1, 100);
        if (watcher.takeChanges()) return true;
        if (watcher.isLost()) return false;
    }
    return false;
}

TEST(WaylandDisplays, OutputsAreLogicalFramesInTheLayoutWithTheirScale) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    const auto displays = enumerateWaylandDisplays(testWaylandDisplay());
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(displays[0].scale, 1);
    EXPECT_TRUE(displays[0].isMain);
    // 1920x1080 pixels at scale 2.
    EXPECT_EQ(displays[1].frame, (Rect{1920, 0, 960, 540}));
    EXPECT_EQ(displays[1].scale, 2);
    EXPECT_FALSE(displays[1].isMain);
    for (const auto& display : displays) {
        EXPECT_NE(display.id, 0u);
        EXPECT_FALSE(display.name.empty());
    }
    EXPECT_NE(displays[0].id, displays[1].id);
    // A new connection sees the same ids.
    EXPECT_EQ(enumerateWaylandDisplays(testWaylandDisplay()), displays);
}

TEST(WaylandDisplays, NoCompositorMeansNoDisplaysAndAWatcherCannotStart) {
    EXPECT_TRUE(enumerateWaylandDisplays("/nonexistent/wayland-0").empty());
    EXPECT_THROW(WaylandDisplayWatcher("/nonexistent/wayland-0"), std::runtime_error);
}

// Outputs going away are not tested: headless sway 1.7 fails to commit a disabled output.
TEST(WaylandDisplayWatcher, AnOutputComingIsAChangeAndALostCompositorIsNoticed) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    PrivateCompositor compositor;
    ASSERT_TRUE(compositor.start());
    WaylandDisplayWatcher watcher(compositor.socket());
    EXPECT_FALSE(watcher.takeChanges());

    ASSERT_TRUE(compositor.command("create_output"));
    EXPECT_TRUE(watcherSeesChange(watcher));
    const auto grown = enumerateWaylandDisplays(compositor.socket());
    ASSERT_EQ(grown.size(), 3u);
    // Placed right of the others.
    EXPECT_EQ(grown[2].frame.x, 2880);
    EXPECT_FALSE(watcher.takeChanges());

    compositor.stop();
    EXPECT_FALSE(watcherSeesChange(watcher));
    EXPECT_TRUE(watcher.isLost());
}

} // namespace
} // namespace quillsway
