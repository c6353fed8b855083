/*
 * Declares the input records for buttons, scrolls, modifier keys and a release-all signal. Each
 * lists its members with their JSON keys for reading; the defaults are only what a record holds
 * before its fields are read.
 */
#pragma once

#include "protocol/ProtocolEnums.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <string>

namespace quillsway {

struct ButtonEvent {
    MouseButton button = MouseButton::left;
    ButtonAction action = ButtonAction::down;
    // PayloadValidator refuses counts outside 1–3. This field is not optional, so JSON reading
    // also refuses a button event without it.
    std::int64_t clickCount = 1; // 1–3

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"button", &ButtonEvent::button},
            RecordField{"action", &ButtonEvent::action},
            RecordField{"clickCount", &ButtonEvent::clickCount},
        };
    }

    friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

struct ScrollEvent {
    double deltaX = 0;
    double deltaY = 0;
    // Required on reading like the deltas, though nothing checks its value; PayloadValidator
    // bounds only the deltas, by maxDelta.
    std::string unit{}; // the tablet sends "points"; the computer does not interpret it

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"deltaX", &ScrollEvent::deltaX},
            RecordField{"deltaY", &ScrollEvent::deltaY},
            RecordField{"unit", &ScrollEvent::unit},
        };
    }

    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

struct ModifierEvent {
    ModifierKey modifier = ModifierKey::shift;
    ButtonAction action = ButtonAction::down;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"modifier", &ModifierEvent::modifier},
            RecordField{"action", &ModifierEvent::action},
        };
    }

    friend bool operator==(const ModifierEvent&, const ModifierEvent&) = default;
};

// Release every held button and modifier.
struct ReleaseAll {
    // With no fields, JSON reading never examines the payload's value, so any value reads as
    // ReleaseAll.
    static constexpr auto fields() { return std::tuple{}; }

    friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};

} // namespace quillsway
