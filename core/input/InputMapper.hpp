#pragma once

#include "input/AbsoluteMapping.hpp"
#include "protocol/Point.hpp"
#include "protocol/ProtocolEnums.hpp"
#include "protocol/Rect.hpp"

// Pure, allocation-free geometry of the input path, run for every pointer sample.
namespace quillsway::InputMapper {

// The largest rectangle of the aspect (width / height) centred in `rect`; `rect` itself
// when the aspect is not a finite number above zero or `rect` is not a finite rectangle
// with a positive width and height.
Rect fit(double aspect, Rect rect) noexcept;

// The point pulled into [origin, origin + size) on each axis: 1/1024 of a point below the
// far edge at most, never below the origin. The result is always finite: a NaN
// coordinate goes to the origin, and a non-finite field of the rectangle counts as 0.
Point clamp(Point point, Rect rect) noexcept;

// `current` moved by the deltas and clamped into `bounds`; `current` unchanged when a
// delta is not finite.
Point applyRelative(Point current, double dx, double dy, Rect bounds) noexcept;

// The unit square onto the normalised `region` of `display`, narrowed to the surface
// aspect under AspectMode::fit (when that aspect is a usable one).
AbsoluteMapping absoluteMapping(Rect display, Rect region, AspectMode aspectMode, double surfaceAspect) noexcept;

} // namespace quillsway::InputMapper
