#pragma once

#include <cstdint>

namespace quillsway {

// What posting through a desktop's remote-desktop session needs, whatever carries it: the
// portal's Notify calls here; a desktop that hands over an input socket of its own
// (ConnectToEIS) would carry the same. Positions are in `stream`'s own pixels, buttons and
// keys evdev codes, axes positive down and right.
class RemoteDesktopInput {
public:
    virtual ~RemoteDesktopInput() = default;

    virtual void pointerMotionAbsolute(std::uint32_t stream, double x, double y) = 0;
    // Logical pixels.
    virtual void pointerMotion(double dx, double dy) = 0;
    virtual void pointerButton(std::int32_t code, bool pressed) = 0;
    // Pixels.
    virtual void pointerAxis(double dx, double dy) = 0;
    // Whole wheel clicks on one axis.
    enum class Axis : std::uint32_t { vertical = 0, horizontal = 1 };
    virtual void pointerAxisDiscrete(Axis axis, std::int32_t steps) = 0;
    virtual void keyboardKeycode(std::int32_t code, bool pressed) = 0;
};

} // namespace quillsway
