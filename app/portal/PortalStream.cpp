#include "portal/PortalStream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quillsway {

namespace {

double distance(const Rect& frame, Point point) {
    const double dx = std::max({frame.x - point.x, 0.0, point.x - (frame.x + frame.width)});
    const double dy = std::max({frame.y - point.y, 0.0, point.y - (frame.y + frame.height)});
    return std::hypot(dx, dy);
}

// The floor of a place along one side of `size` logical pixels, in whole stream pixels.
double pixel(double offset, double size, double scale) {
    const double last = std::max(std::ceil(size * scale) - 1, 0.0);
    return std::clamp(std::floor(offset * scale), 0.0, last);
}

// The whole pixel nearest `wanted` that lies inside some stream's announced size; `wanted`
// itself where no stream announced one.
Point accepted(const std::vector<PortalStream>& streams, Point wanted) {
    std::optional<Point> nearest;
    for (const auto& stream : streams) {
        const auto& size = stream.announced;
        if (size.width < 1 || size.height < 1) continue;
        const Point inside{std::clamp(wanted.x, 0.0, std::ceil(size.width) - 1),
                           std::clamp(wanted.y, 0.0, std::ceil(size.height) - 1)};
        const auto away = [&](Point p) { return std::hypot(p.x - wanted.x, p.y - wanted.y); };
        if (!nearest || away(inside) < away(*nearest)) nearest = inside;
    }
    return nearest.value_or(wanted);
}

} // namespace

std::optional<StreamPixel> streamPixel(const std::vector<PortalStream>& streams, Point point) {
    if (!point.isFinite()) return std::nullopt;
    const PortalStream* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& stream : streams) {
        const auto& frame = stream.frame;
        const bool inside = point.x >= frame.x && point.x < frame.x + frame.width && point.y >= frame.y &&
                            point.y < frame.y + frame.height;
        const double away = inside ? -1 : distance(frame, point);
        if (away < bestDistance) {
            best = &stream;
            bestDistance = away;
        }
    }
    if (best == nullptr) return std::nullopt;
    const Point wanted{best->origin.x + pixel(point.x - best->frame.x, best->frame.width, best->scale),
                       best->origin.y + pixel(point.y - best->frame.y, best->frame.height, best->scale)};
    const Point taken = accepted(streams, wanted);
    return StreamPixel{
        best->node, taken.x, taken.y, {(wanted.x - taken.x) / best->scale, (wanted.y - taken.y) / best->scale}};
}

} // namespace quillsway
