#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <linux/input-event-codes.h>

#include <cstdint>

namespace quillsway {

// The Linux input codes the Wayland protocols and the portal name buttons and keys by; the
// left-hand key stands for each modifier.
inline std::uint32_t evdevButton(MouseButton button) {
    switch (button) {
    case MouseButton::left: return BTN_LEFT;
    case MouseButton::middle: return BTN_MIDDLE;
    case MouseButton::right: return BTN_RIGHT;
    }
    return BTN_LEFT;
}

inline std::uint32_t evdevKey(ModifierKey key) {
    switch (key) {
    case ModifierKey::shift: return KEY_LEFTSHIFT;
    case ModifierKey::option: return KEY_LEFTALT;
    case ModifierKey::command: return KEY_LEFTMETA;
    case ModifierKey::control: return KEY_LEFTCTRL;
    }
    return KEY_LEFTSHIFT;
}

} // namespace quillsway
