#pragma once

#include "input/InputMapper.hpp"

#include <vector>

namespace quillsway::test {

// A point the tablet pushes to or past an edge of one output, and the pixel of that output
// where the pointer must stop: a sink that lets it through lands it on the next output.
struct EdgePush {
    const char* name;
    Point pushed;
    Point arrives;
};

// Both corners of `output`, reached through an absolute mapping and by relative motion far
// beyond them.
inline std::vector<EdgePush> edgePushes(Rect output) {
    const auto mapping = InputMapper::absoluteMapping(output, {0, 0, 1, 1}, AspectMode::stretch, 0);
    const Point middle{output.x + output.width / 2, output.y + output.height / 2};
    const Point first{output.x, output.y};
    const Point last{output.x + output.width - 1, output.y + output.height - 1};
    return {
        {"absolute, the surface's near corner", *mapping.map(0, 0), first},
        {"absolute, the surface's far corner", *mapping.map(1, 1), last},
        {"absolute, beyond the surface", *mapping.map(1.5, 2), last},
        {"relative, far past the near edges", InputMapper::applyRelative(middle, -5000, -5000, output), first},
        {"relative, far past the far edges", InputMapper::applyRelative(middle, 5000, 5000, output), last},
    };
}

} // namespace quillsway::test
