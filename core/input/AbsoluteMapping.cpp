/*
 * Stretches a normalised surface position linearly onto the target rectangle, then clamps it into
 * the display; a non-finite position maps nowhere.
 */
#include "input/AbsoluteMapping.hpp"

#include "input/InputMapper.hpp"

#include <cmath>

namespace quillsway {

std::optional<Point> AbsoluteMapping::map(double x, double y) const noexcept {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return InputMapper::clamp({target.x + x * target.width, target.y + y * target.height}, display);
}

} // namespace quillsway
