/*
 * Checks on an X display that pairing at the app's prompt and then playing its script leaves the X
 * pointer within one pixel of each point the script reports.
 */
#include "PadEndToEnd.hpp"
#include "transport/DnsSdTestSupport.hpp"
#include "x11/X11TestSupport.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace quillsway::test {
namespace {

TEST(PadEndToEnd, PairsAtTheAppsPromptAndItsScriptPutsTheXPointer) {
    QUILLSWAY_REQUIRE_DISPLAY();
    QUILLSWAY_REQUIRE_AVAHI();
    X11Observer x(testDisplay());
    // The first element gives the program a DISPLAY. The callback gets the point the script aimed
    // at and reads the real pointer through X11Observer. A tolerance of 1 allows for a pixel of
    // rounding either way.
    pairAtPromptAndPlayScript({{"DISPLAY=" + std::string(testDisplay())}, {}, [&](int atX, int atY) {
                                   const auto pointer = x.pointer();
                                   EXPECT_NEAR(pointer.x, atX, 1);
                                   EXPECT_NEAR(pointer.y, atY, 1);
                               }});
}

} // namespace
} // namespace quillsway::test
