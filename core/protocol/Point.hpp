/*
 * A point of two doubles with a finiteness check, member-wise equality and a std::hash so it can
 * key unordered containers.
 */
#pragma once

#include "protocol/HashCombine.hpp"

#include <cmath>

namespace quillsway {

struct Point {
    double x = 0;
    double y = 0;

    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }

    friend bool operator==(const Point&, const Point&) = default;
};

} // namespace quillsway

template <>
struct std::hash<quillsway::Point> {
    std::size_t operator()(const quillsway::Point& point) const noexcept {
        std::size_t seed = 0;
        // Folds x then y into one seed, the same two members that operator== compares.
        quillsway::hashCombine(seed, point.x);
        quillsway::hashCombine(seed, point.y);
        return seed;
    }
};
