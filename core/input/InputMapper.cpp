/*
 * Pure geometry helpers: pulling points into display rectangles, letterboxing a rectangle to an
 * aspect, and building the unit-square mapping that AbsoluteMapping applies.
 */
#include "input/InputMapper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillsway::InputMapper {

namespace {

// Keeps clamped positions strictly inside the far edge, where the next display begins.
constexpr double farEdgeInset = 1.0 / 1024.0;

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

double clampAxis(double value, double origin, double size) {
    origin = finiteOrZero(origin);
    size = finiteOrZero(size);
    const double far = origin + size - farEdgeInset;
    // A size no larger than the inset, or a negative one, leaves only the origin; the min keeps an
    // overflowing far edge finite.
    const double hi = far > origin ? std::min(far, std::numeric_limits<double>::max()) : origin;
    // Example: origin 0 and size 100 send 150 to 99.9990234375 and -3 to 0.
    if (!(value >= origin)) return origin; // also NaN
    return value <= hi ? value : hi;
}

} // namespace

Rect fit(double aspect, Rect rect) noexcept {
    if (!std::isfinite(aspect) || aspect <= 0 || !rect.isFinite() || rect.width <= 0 || rect.height <= 0) {
        return rect;
    }
    // Example: aspect 2 in a 100 by 100 rect is the wider case, so height 50 is centred at a y
    // offset of 25.
    if (aspect >= rect.width / rect.height) {
        const double height = rect.width / aspect;
        return {rect.x, rect.y + (rect.height - height) * 0.5, rect.width, height};
    }
    const double width = rect.height * aspect;
    return {rect.x + (rect.width - width) * 0.5, rect.y, width, rect.height};
}

Point clamp(Point point, Rect rect) noexcept {
    return {clampAxis(point.x, rect.x, rect.width), clampAxis(point.y, rect.y, rect.height)};
}

Point applyRelative(Point current, double dx, double dy, Rect bounds) noexcept {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return current;
    return clamp({current.x + dx, current.y + dy}, bounds);
}

AbsoluteMapping absoluteMapping(Rect display, Rect region, AspectMode aspectMode, double surfaceAspect) noexcept {
    // The region is in display fractions: region {0.5, 0, 0.5, 1} of a 1920 by 1080 display at the
    // origin gives target {960, 0, 960, 1080}.
    Rect target{display.x + region.x * display.width, display.y + region.y * display.height,
                region.width * display.width, region.height * display.height};
    if (aspectMode == AspectMode::fit) target = fit(surfaceAspect, target);
    return {display, target};
}

} // namespace quillsway::InputMapper
