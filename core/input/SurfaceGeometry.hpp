#pragma once

#include "protocol/Point.hpp"
#include "protocol/ProtocolEnums.hpp"
#include "protocol/Rect.hpp"

#include <optional>

namespace quillsway {

// The capturing side's touch surface: which part of it stands for the whole mapped target
// and how a touch there becomes a normalised position.
struct SurfaceGeometry {
    // The active part is the surface letterboxed to the display aspect under
    // AspectMode::fit when that aspect is a finite number above zero, else the surface.
    SurfaceGeometry(Rect surface, std::optional<double> displayAspect, AspectMode aspectMode) noexcept;

    Rect surface;
    Rect active;

    // Width / height of the active part; 1 when that is not a finite number.
    double aspect() const noexcept;

    // The position within the active part, each axis pulled into [0, 1]; none for a
    // non-finite point or an active part that is not a finite rectangle of positive size.
    std::optional<Point> normalize(Point point) const noexcept;

    // Whether the point lies on the active part, edges included.
    bool contains(Point point) const noexcept;

    friend bool operator==(const SurfaceGeometry&, const SurfaceGeometry&) = default;
};

} // namespace quillsway
