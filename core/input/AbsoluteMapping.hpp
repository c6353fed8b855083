#pragma once

#include "protocol/Point.hpp"
#include "protocol/Rect.hpp"

#include <optional>

namespace quillsway {

// Where the unit square of an absolute pointing surface lands on one display.
struct AbsoluteMapping {
    Rect display; // every mapped position is clamped into it
    Rect target;  // the unit square is stretched onto it

    // The display position of a normalised surface position; none for a non-finite one.
    // Positions outside the unit square land beyond the target but never off the display.
    std::optional<Point> map(double x, double y) const noexcept;

    friend bool operator==(const AbsoluteMapping&, const AbsoluteMapping&) = default;
};

} // namespace quillsway
