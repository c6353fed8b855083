/*
 * A plain rectangle of four doubles with a union operation, a finite check, the unit square
 * constant, a wire field list and a hash over all four members.
 */
#pragma once

#include "protocol/HashCombine.hpp"
#include "support/RecordField.hpp"

#include <algorithm>
#include <cmath>

namespace quillsway {

// A rectangle in points or in normalised (0–1) coordinates.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // NaN or an infinity in any member makes this false.
    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    // The smallest rectangle holding this one and `other`.
    Rect united(const Rect& other) const {
        // For {0, 0, 1, 1} united with {2, 3, 1, 1}: left 0, top 0, width max(1, 3) − 0 = 3,
        // height max(1, 4) − 0 = 4.
        const double left = std::min(x, other.x);
        const double top = std::min(y, other.y);
        return {left, top, std::max(x + width, other.x + other.width) - left,
                std::max(y + height, other.y + other.height) - top};
    }

    // The whole of a normalised area.
    static const Rect unitSquare;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"x", &Rect::x},
            RecordField{"y", &Rect::y},
            RecordField{"width", &Rect::width},
            RecordField{"height", &Rect::height},
        };
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Defined after the struct because the type is incomplete inside its own body.
inline constexpr Rect Rect::unitSquare{0, 0, 1, 1};

} // namespace quillsway

template <>
struct std::hash<quillsway::Rect> {
    std::size_t operator()(const quillsway::Rect& rect) const noexcept {
        std::size_t seed = 0;
        quillsway::hashCombine(seed, rect.x);
        quillsway::hashCombine(seed, rect.y);
        quillsway::hashCombine(seed, rect.width);
        quillsway::hashCombine(seed, rect.height);
        return seed;
    }
};
