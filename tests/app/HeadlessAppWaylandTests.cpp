#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

namespace quillsway::test {
namespace {

// In a Wayland session the app picks the compositor by itself, even with an X display at
// hand (Xwayland would reach only X programs).
TEST(HeadlessApp, PairsDrivesTheWaylandPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    pairDriveAndStopOnCompositor(testWaylandDisplay());
}

} // namespace
} // namespace quillsway::test
