/*
 * Tests the geometry that turns input positions into display positions. InputMapper::fit centres
 * the largest rectangle of an aspect inside another, clamp and applyRelative keep points on a
 * display, and absoluteMapping builds an AbsoluteMapping whose map sends unit-square samples to
 * display points. SurfaceGeometry letterboxes an input surface to the display aspect and
 * normalizes points onto the unit square of that active part. Most cases feed degenerate values
 * (zero, negative, NaN, infinite or huge sizes and aspects) and pin results that stay finite and
 * on the display.
 */
#include "input/InputMapper.hpp"
#include "input/SurfaceGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace quillsway {

// Printers so that failed comparisons show coordinates instead of raw bytes.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr Rect fullHD{0, 0, 1920, 1080};
// The far edge of a clamp: 1/1024 of a point inside.
constexpr double right = 1919.9990234375;
// 1080 - 1/1024, the largest y a clamp onto fullHD gives.
constexpr double bottom = 1079.9990234375;

// Half-open on both axes, matching clamp, which stops 1/1024 short of the far edge.
bool isInside(Point p, Rect r) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// For 4/3 in 1920×1080, height limits: width 1080 × 4/3 = 1440, centred at x = (1920 - 1440) / 2 =
// 240. For aspect 2, height 1920 / 2 = 960 at y = 60. For {-100, -50, 400, 100} at aspect 1, the
// square is 100 wide at x = -100 + 150 = 50.
TEST(InputMapper, FitCentresTheLargestRectangleOfTheAspect) {
    struct Case {
        double aspect;
        Rect rect;
        Rect expected;
    };
    const std::vector<Case> cases = {
        {4.0 / 3.0, fullHD, {240, 0, 1440, 1080}},
        {2, fullHD, {0, 60, 1920, 960}},
        {1920.0 / 1080.0, fullHD, fullHD}, // equal aspect: unchanged
        {4.0 / 3.0, {480, 270, 960, 540}, {600, 270, 720, 540}},
        {1, {-100, -50, 400, 100}, {50, -50, 100, 100}},
        // Aspects that describe no shape leave the rectangle as it is.
        {0, fullHD, fullHD},
        {-2, fullHD, fullHD},
        {inf, fullHD, fullHD},
        {-inf, fullHD, fullHD},
        {nan, fullHD, fullHD},
        // So do rectangles without an inside.
        {2, {10, 10, 0, 100}, {10, 10, 0, 100}},
        {2, {10, 10, 100, 0}, {10, 10, 100, 0}},
        {2, {10, 10, -100, 50}, {10, 10, -100, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputMapper::fit(c.aspect, c.rect), c.expected) << "aspect " << c.aspect;
    }
}

TEST(InputMapper, FitLeavesNonFiniteRectanglesAlone) {
    for (const Rect rect :
         {Rect{nan, 0, 100, 100}, Rect{0, 0, nan, 100}, Rect{0, 0, 100, inf}, Rect{-inf, 0, 100, 100}}) {
        const Rect fitted = InputMapper::fit(2, rect);
        // The fields hold NaN, so == would fail even for an untouched result; comparing the bytes
        // proves the rectangle came back unchanged.
        EXPECT_TRUE(std::memcmp(&fitted, &rect, sizeof rect) == 0); // NaN never compares equal
    }
}

// right1280 spans x 1920..3200 and y 0..800, so 5000 clamps to 3200 - 1/1024 = 3199.9990234375 and
// -3 to 0.
TEST(InputMapper, ClampKeepsEveryAxisWithinTheRectangleShortOfTheFarEdge) {
    struct Case {
        Point point;
        Rect rect;
        Point expected;
    };
    const Rect right1280{1920, 0, 1280, 800};
    const std::vector<Case> cases = {
        {{5000, -3}, right1280, {3199.9990234375, 0}},
        {{2500, 400}, right1280, {2500, 400}},
        {{1920, 800}, right1280, {1920, 799.9990234375}},
        {{0, 0}, right1280, {1920, 0}},
        {{inf, -inf}, right1280, {3199.9990234375, 0}},
        {{nan, nan}, right1280, {1920, 0}}, // NaN goes to the origin, never through
        // Rectangles smaller than 1/1024 of a point, empty or inverted hold only their origin.
        {{5, 5}, {2, 3, 0, 0}, {2, 3}},
        {{5, 5}, {2, 3, 0.0009765625, 0.0005}, {2, 3}},
        {{-5, 9}, {2, 3, -10, -10}, {2, 3}},
        // A non-finite field counts as 0, so the answer stays a finite position.
        {{5, 5}, {nan, 3, 100, inf}, {5, 3}},
        {{500, -5}, {-inf, nan, 100, 100}, {99.9990234375, 0}},
        // Far edges beyond the largest double stop at the largest double.
        {{inf, 1}, {1e308, 0, 1e308, 10}, {std::numeric_limits<double>::max(), 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputMapper::clamp(c.point, c.rect), c.expected)
            << testing::PrintToString(c.point) << " into " << testing::PrintToString(c.rect);
    }
}

// Starting at x 1915, +50 gives 1965, clamped to 1919.9990234375. From (10, 10), -50 on each axis
// clamps to (0, 0).
TEST(InputMapper, RelativeMovesAddTheDeltaAndStayOnTheBounds) {
    struct Case {
        Point current;
        double dx;
        double dy;
        Point expected;
    };
    const std::vector<Case> cases = {
        {{100, 100}, 10, -20, {110, 80}},
        {{1915, 540}, 50, 0, {right, 540}},
        {{right, 540}, 50, 0, {right, 540}},
        {{10, 10}, -50, -50, {0, 0}},
        {{10, 10}, 1e308, 0, {right, 10}},
        // A delta that is not a number moves nothing, even the other axis.
        {{100, 100}, inf, 5, {100, 100}},
        {{100, 100}, 5, nan, {100, 100}},
        {{100, 100}, -inf, -inf, {100, 100}},
        // A lost pointer position is pulled back onto the bounds by any move.
        {{nan, 100}, 1, 1, {0, 101}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputMapper::applyRelative(c.current, c.dx, c.dy, fullHD), c.expected)
            << testing::PrintToString(c.current) << " + (" << c.dx << ", " << c.dy << ")";
    }
}

// The region is in unit coordinates of the display. The quarter region maps to {480, 270, 960,
// 540}, and fit at 4/3 narrows it to 720 wide at x = 480 + (960 - 720) / 2 = 600. Under stretch
// the aspect is ignored: region {0.5, 0, 0.5, 1} on a display at x 1920, width 1280 gives x 2560,
// width 640.
TEST(InputMapper, AbsoluteMappingScalesTheRegionAndLetterboxesOnlyUnderFit) {
    struct Case {
        Rect display;
        Rect region;
        AspectMode mode;
        double aspect;
        Rect target;
    };
    const Rect quarter{0.25, 0.25, 0.5, 0.5};
    const std::vector<Case> cases = {
        {fullHD, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0, {240, 0, 1440, 1080}},
        {fullHD, Rect::unitSquare, AspectMode::fit, 2, {0, 60, 1920, 960}},
        {fullHD, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0, fullHD},
        {fullHD, Rect::unitSquare, AspectMode::stretch, 2, fullHD},
        {fullHD, quarter, AspectMode::fit, 4.0 / 3.0, {600, 270, 720, 540}},
        {fullHD, quarter, AspectMode::stretch, 4.0 / 3.0, {480, 270, 960, 540}},
        {{1920, -200, 1280, 800}, {0.5, 0, 0.5, 1}, AspectMode::stretch, 1, {2560, -200, 640, 800}},
        // Unusable surface aspects leave the region unfitted.
        {fullHD, quarter, AspectMode::fit, 0, {480, 270, 960, 540}},
        {fullHD, quarter, AspectMode::fit, -1, {480, 270, 960, 540}},
        {fullHD, quarter, AspectMode::fit, inf, {480, 270, 960, 540}},
        {fullHD, quarter, AspectMode::fit, nan, {480, 270, 960, 540}},
    };
    for (const auto& c : cases) {
        const auto mapping = InputMapper::absoluteMapping(c.display, c.region, c.mode, c.aspect);
        // A mapping equals another when both the display and the target match.
        EXPECT_EQ(mapping, (AbsoluteMapping{c.display, c.target}))
            << testing::PrintToString(c.region) << " aspect " << c.aspect << " " << rawValue(c.mode);
    }
}

// map scales the sample across the target, x = 240 + x × 1440: 0 gives 240, 0.5 gives 960, 1 gives
// 1680. The result is then clamped onto the display, so y = 1 becomes bottom.
TEST(AbsoluteMapping, MapsTheUnitSquareOntoTheTargetAndClampsOntoTheDisplay) {
    const auto mapping = InputMapper::absoluteMapping(fullHD, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0);
    struct Case {
        double x;
        double y;
        Point expected;
    };
    const std::vector<Case> cases = {
        {0, 0, {240, 0}},         {0.5, 0.5, {960, 540}},      {1, 1, {1680, bottom}},
        {-0.125, 0.5, {60, 540}}, // into the letterbox margin
        {-0.5, 0, {0, 0}},        {1.5, 1.5, {right, bottom}}, {-1e300, 1e300, {0, bottom}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapping.map(c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
    // A NaN or infinite sample yields no position at all instead of a clamped one.
    for (const auto& [x, y] : {std::pair{nan, 0.5}, {0.5, nan}, {inf, 0.5}, {0.5, -inf}}) {
        EXPECT_EQ(mapping.map(x, y), std::nullopt) << x << ", " << y;
    }
}

// Whatever shape a mapping was given, a finite sample never becomes a position off the
// display or a NaN that would reach the injector.
TEST(AbsoluteMapping, FiniteSamplesAlwaysLandOnTheDisplay) {
    // Targets that are empty, NaN, infinite or huge, and fit results for a near-zero or huge
    // aspect.
    const std::vector<AbsoluteMapping> mappings = {
        {fullHD, {0, 0, 0, 0}},
        {fullHD, {nan, 0, 100, 100}},
        {fullHD, {0, -inf, inf, 100}},
        {fullHD, {1e308, 1e308, 1e308, 1e308}},
        InputMapper::absoluteMapping(fullHD, Rect::unitSquare, AspectMode::fit, 1e-320),
        InputMapper::absoluteMapping(fullHD, Rect::unitSquare, AspectMode::fit, 1e300),
    };
    for (const auto& mapping : mappings) {
        for (const double v : {-1e308, -1.0, 0.0, 0.5, 1.0, 1e308}) {
            // Pairing v with 1 - v drives the two axes to opposite extremes at once.
            const auto p = mapping.map(v, 1 - v);
            ASSERT_TRUE(p.has_value());
            EXPECT_TRUE(p->isFinite() && isInside(*p, fullHD))
                << testing::PrintToString(mapping.target) << " -> " << testing::PrintToString(*p);
        }
    }
}

// Letterboxing the 1024×768 pad to 16/9 gives height 1024 × 9/16 = 576 at y = (768 - 576) / 2 =
// 96. For 0.5 it gives width 768 × 0.5 = 384 at x = 320. Missing, zero, negative or non-finite
// aspects, or stretch, leave the whole pad active.
TEST(SurfaceGeometry, LetterboxesTheSurfaceOnlyForAUsableDisplayAspectUnderFit) {
    const Rect pad{0, 0, 1024, 768};
    struct Case {
        std::optional<double> displayAspect;
        AspectMode mode;
        Rect active;
    };
    const std::vector<Case> cases = {
        {16.0 / 9.0, AspectMode::fit, {0, 96, 1024, 576}},
        {0.5, AspectMode::fit, {320, 0, 384, 768}},
        {16.0 / 9.0, AspectMode::stretch, pad},
        {std::nullopt, AspectMode::fit, pad},
        {0.0, AspectMode::fit, pad},
        {-1.0, AspectMode::fit, pad},
        {nan, AspectMode::fit, pad},
        {inf, AspectMode::fit, pad},
    };
    for (const auto& c : cases) {
        const SurfaceGeometry geometry(pad, c.displayAspect, c.mode);
        EXPECT_EQ(geometry.surface, pad);
        EXPECT_EQ(geometry.active, c.active) << c.displayAspect.value_or(-99) << " " << rawValue(c.mode);
    }
    EXPECT_DOUBLE_EQ(SurfaceGeometry(pad, 16.0 / 9.0, AspectMode::fit).aspect(), 16.0 / 9.0);
    // With no display aspect, aspect() gives the pad's own 1024 / 768.
    EXPECT_DOUBLE_EQ(SurfaceGeometry(pad, std::nullopt, AspectMode::fit).aspect(), 4.0 / 3.0);
}

// normalize maps (x - 0) / 1024 and (y - 96) / 576 and clamps into [0, 1]: (256, 240) gives (0.25,
// 144 / 576 = 0.25). contains says whether the point was inside before clamping, with the far
// edges included, unlike isInside.
TEST(SurfaceGeometry, NormalizesOntoTheUnitSquareOfTheActivePart) {
    const SurfaceGeometry geometry({0, 0, 1024, 768}, 16.0 / 9.0, AspectMode::fit); // active (0, 96, 1024, 576)
    struct Case {
        Point point;
        Point expected;
        bool contained;
    };
    const std::vector<Case> cases = {
        {{0, 96}, {0, 0}, true},          {{512, 384}, {0.5, 0.5}, true},
        {{1024, 672}, {1, 1}, true},                                    // the far edges belong to the active part
        {{256, 240}, {0.25, 0.25}, true}, {{512, 40}, {0.5, 0}, false}, // in the letterbox margin
        {{2000, 700}, {1, 1}, false},     {{-5, 384}, {0, 0.5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geometry.normalize(c.point), c.expected) << testing::PrintToString(c.point);
        EXPECT_EQ(geometry.contains(c.point), c.contained) << testing::PrintToString(c.point);
    }
    // A NaN or infinite coordinate normalizes to nothing and is never contained.
    for (const Point p : {Point{nan, 100}, Point{100, inf}}) {
        EXPECT_EQ(geometry.normalize(p), std::nullopt);
        EXPECT_FALSE(geometry.contains(p));
    }
}

// With a zero, negative or non-finite active size, no point normalizes, yet aspect() stays finite.
TEST(SurfaceGeometry, AnActivePartWithoutAnInsideNormalizesNothing) {
    const std::vector<Rect> surfaces = {{0, 0, 1024, 0},  {0, 0, 0, 768},   {0, 0, -10, 768},
                                        {0, 0, nan, 768}, {0, 0, inf, 768}, {nan, 0, 1024, 768}};
    for (const auto& surface : surfaces) {
        const SurfaceGeometry geometry(surface, 4.0 / 3.0, AspectMode::fit);
        for (const Point p : {Point{0, 0}, Point{512, 384}, Point{-1, -1}}) {
            EXPECT_EQ(geometry.normalize(p), std::nullopt) << testing::PrintToString(surface);
        }
        const double aspect = geometry.aspect();
        EXPECT_TRUE(std::isfinite(aspect)) << testing::PrintToString(surface);
    }
    // 1024 / 0, 1024 / -5 and inf / 768 give 1, while a zero width gives 0 / 768 = 0.
    EXPECT_EQ(SurfaceGeometry({0, 0, 1024, 0}, std::nullopt, AspectMode::fit).aspect(), 1);
    EXPECT_EQ(SurfaceGeometry({0, 0, 1024, -5}, std::nullopt, AspectMode::fit).aspect(), 1);
    EXPECT_EQ(SurfaceGeometry({0, 0, inf, 768}, std::nullopt, AspectMode::fit).aspect(), 1);
    EXPECT_EQ(SurfaceGeometry({0, 0, 0, 768}, std::nullopt, AspectMode::fit).aspect(), 0);
}

} // namespace
} // namespace quillsway
