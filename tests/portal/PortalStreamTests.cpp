#include "portal/PortalStream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillsway {
namespace {

// GNOME: one stream per monitor; the right one at scale 2 (640x360 logical, 1280x720 pixels).
const std::vector<PortalStream> gnome{
    {33, {0, 0, 1280, 720}, 1, "Meta-0", 1, {0, 0}, {}},
    {35, {1280, 0, 640, 360}, 2, "Meta-1", 2, {0, 0}, {}},
};
// KDE: whatever stream is named, motion is in the whole desktop's pixels; each monitor is
// reached at its place there.
const std::vector<PortalStream> kde{
    {40, {0, 0, 1280, 720}, 1, "Virtual-0", 1, {0, 0}, {}},
    {40, {1280, 0, 1280, 720}, 1, "Virtual-1", 2, {1280, 0}, {}},
};

constexpr double justBelow(double edge) { return edge - 1.0 / 1024; }

struct Case {
    const char* what;
    const std::vector<PortalStream>& streams;
    Point point;
    StreamPixel expected;
};

TEST(StreamPixel, IsTheFloorOfThePointInTheStreamThatShowsIt) {
    const Case cases[] = {
        {"first pixel", gnome, {0, 0}, {33, 0, 0, {}}},
        // The largest point a mapping clamps to stays on its monitor, not on the neighbour.
        {"far edges of the left monitor", gnome, {justBelow(1280), justBelow(720)}, {33, 1279, 719, {}}},
        {"first column of the right monitor", gnome, {1280, 0}, {35, 0, 0, {}}},
        {"scaled monitor's far edges in its own pixels", gnome, {justBelow(1920), justBelow(360)}, {35, 1279, 719, {}}},
        {"scaled monitor's middle", gnome, {1600, 180}, {35, 640, 360, {}}},
        {"left of every monitor lands on the nearest", gnome, {-5, 100}, {33, 0, 100, {}}},
        {"below the shorter monitor lands on its bottom row", gnome, {1500, 500}, {35, 440, 719, {}}},
        {"desktop pixels: far edges of the left monitor", kde, {justBelow(1280), justBelow(720)}, {40, 1279, 719, {}}},
        {"desktop pixels: the right monitor", kde, {1280.5, 10.25}, {40, 1280, 10, {}}},
        {"desktop pixels: far edges of the right monitor", kde, {justBelow(2560), justBelow(720)}, {40, 2559, 719, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(streamPixel(c.streams, c.point), c.expected);
    }
}

// The portal takes an absolute position only inside some stream's announced size, whichever
// stream it names; GNOME announces logical sizes and places in pixels. The test desktop's
// monitors: 1280x720 at scale 1, left of 1920x1080 pixels at scale 2.
TEST(StreamPixel, GoesTheRestOfTheWayRelativelyWhereThePortalRefusesThePixel) {
    const std::vector<PortalStream> announced{
        {33, {0, 0, 1280, 720}, 1, "Meta-0", 1, {0, 0}, {0, 0, 1280, 720}},
        {35, {1280, 0, 960, 540}, 2, "Meta-1", 2, {0, 0}, {0, 0, 960, 540}},
    };
    const std::vector<PortalStream> scaledAlone{{35, {0, 0, 960, 540}, 2, "Meta-1", 1, {0, 0}, {0, 0, 960, 540}}};
    const Case cases[] = {
        {"left monitor's far edges", announced, {justBelow(1280), justBelow(720)}, {33, 1279, 719, {0, 0}}},
        {"scaled monitor's middle", announced, {1760, 270}, {35, 960, 540, {0, 0}}},
        {"scaled monitor's far edges", announced, {justBelow(2240), justBelow(540)}, {35, 1279, 719, {320, 180}}},
        {"scaled monitor's right edge", announced, {justBelow(2240), 100}, {35, 1279, 200, {320, 0}}},
        {"a scaled monitor alone", scaledAlone, {justBelow(960), justBelow(540)}, {35, 959, 539, {480, 270}}},
        {"a scaled monitor alone, a half pixel in", scaledAlone, {0.5, 0.5}, {35, 1, 1, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(streamPixel(c.streams, c.point), c.expected);
    }
}

TEST(StreamPixel, NoneWithoutStreamsOrForAPointThatIsNoNumber) {
    EXPECT_EQ(streamPixel({}, {10, 10}), std::nullopt);
    EXPECT_EQ(streamPixel(gnome, {std::numeric_limits<double>::quiet_NaN(), 10}), std::nullopt);
    EXPECT_EQ(streamPixel(gnome, {std::numeric_limits<double>::infinity(), 10}), std::nullopt);
}

} // namespace
} // namespace quillsway
