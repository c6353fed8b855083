#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

namespace quillsway::test {
namespace {

// On KDE Plasma the app uses the fake input its desktop file grants, and reaches native windows.
TEST(HeadlessApp, PairsDrivesThePlasmaPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    pairDriveAndStopOnCompositor(testKdeDisplay());
}

} // namespace
} // namespace quillsway::test
