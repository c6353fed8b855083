/*
 * Letterboxes the capturing surface to the display aspect when fitting, and turns touches into
 * normalised positions within that active part, clamped to the unit square.
 */
#include "input/SurfaceGeometry.hpp"

#include "input/InputMapper.hpp"

#include <cmath>

namespace quillsway {

namespace {

// A NaN fails both comparisons and becomes 0.
double unitClamp(double value) { return value > 0 ? (value < 1 ? value : 1.0) : 0.0; }

} // namespace

SurfaceGeometry::SurfaceGeometry(Rect surface, std::optional<double> displayAspect, AspectMode aspectMode) noexcept
    : surface(surface),
      active(aspectMode == AspectMode::fit && displayAspect ? InputMapper::fit(*displayAspect, surface) : surface) {}

double SurfaceGeometry::aspect() const noexcept {
    // Also catches a NaN height, which fails the comparison.
    if (!(active.height > 0)) return 1;
    const double ratio = active.width / active.height;
    return std::isfinite(ratio) ? ratio : 1.0;
}

std::optional<Point> SurfaceGeometry::normalize(Point point) const noexcept {
    if (!point.isFinite() || !active.isFinite() || !(active.width > 0) || !(active.height > 0)) return std::nullopt;
    // Example: active {100, 0, 200, 100} sends x 150 to 0.25 and x 400 to 1.
    return Point{unitClamp((point.x - active.x) / active.width), unitClamp((point.y - active.y) / active.height)};
}

bool SurfaceGeometry::contains(Point point) const noexcept {
    return active.x <= point.x && point.x <= active.x + active.width && active.y <= point.y &&
           point.y <= active.y + active.height;
}

} // namespace quillsway
