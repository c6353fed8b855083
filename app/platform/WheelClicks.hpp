#pragma once

#include <cstdint>

namespace quillsway {

// One wheel axis: scrolled pixels turned into whole clicks of what toolkits scroll for one
// click (ADR 0004), the pixels of a click not yet complete kept toward zero like the
// injector's. X11 and Wayland count alike, so a tablet scrolls the same on both.
class WheelClicks {
public:
    static constexpr std::int64_t pixelsPerClick = 53;

    // The clicks these pixels complete; positive for positive pixels.
    std::int64_t add(std::int32_t pixels) {
        remainder_ += pixels;
        const std::int64_t clicks = remainder_ / pixelsPerClick;
        remainder_ -= clicks * pixelsPerClick;
        return clicks;
    }

private:
    std::int64_t remainder_ = 0;
};

} // namespace quillsway
