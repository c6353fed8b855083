/*
 * Runs the headless app on the test X display and checks the X pointer it drives: where it lands,
 * the left button held, then no button held.
 */
#include "HeadlessAppEndToEnd.hpp"
#include "x11/X11TestSupport.hpp"

namespace quillsway::test {
namespace {

constexpr unsigned buttonMasks = Button1Mask | Button2Mask | Button3Mask;

TEST(HeadlessApp, PairsDrivesTheXPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_DISPLAY();
    X11Observer x(testDisplay());
    pairDriveAndStop({"DISPLAY=" + std::string(testDisplay())}, [&] {
        return PointerWatch{
            [&](int atX, int atY) {
                const auto pointer = x.pointer();
                // Allows one pixel either way on each axis, so for a target of 640 any of 639 to
                // 641 passes.
                return std::abs(pointer.x - atX) <= 1 && std::abs(pointer.y - atY) <= 1;
            },
            [&] { return (x.pointer().mask & Button1Mask) != 0; },
            [&] { return (x.pointer().mask & buttonMasks) == 0; },
        };
    });
}

} // namespace
} // namespace quillsway::test
