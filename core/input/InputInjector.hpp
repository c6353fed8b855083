#pragma once

#include "protocol/Point.hpp"
#include "protocol/ProtocolEnums.hpp"

#include <cstdint>

namespace quillsway {

// Where the session's decisions about the pointer, the mouse buttons, the scroll wheels
// and the modifier keys leave the process. Positions are in the global display space, in
// points. No operation reports failure. Each implementation keeps its own record of what
// it holds down, so that releaseAll needs no arguments. Shared by the coordinator and its
// owner, so it is always held by std::shared_ptr.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Where the system pointer is now; answers at once.
    virtual Point currentLocation() = 0;
    virtual void move(Point target) = 0;
    // The click count passes through: the tablet decides single, double or triple clicks.
    virtual void button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) = 0;
    virtual void scroll(double deltaX, double deltaY, Point position) = 0;
    virtual void modifier(ModifierKey key, ButtonAction action) = 0;
    // Afterwards no button and no modifier key is held by this injector.
    virtual void releaseAll() = 0;
};

} // namespace quillsway
