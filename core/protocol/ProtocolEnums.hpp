#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillsway {

// The small enumerations of the wire protocol. On the wire each case is its raw
// value: the case name, matched exactly and case-sensitively.

enum class PointerMode { relative, absolute };
enum class AspectMode { fit, stretch };
enum class ContactKind { pencil, finger };
enum class ContactPhase { began, moved, ended, cancelled, hover };
enum class MouseButton { left, right, middle };
enum class ButtonAction { down, up };
enum class ModifierKey { shift, option, command, control };

// Raw values by case, in declaration order.
template <typename E>
struct RawValues;

template <>
struct RawValues<PointerMode> {
    static constexpr std::array<std::string_view, 2> texts{"relative", "absolute"};
};
template <>
struct RawValues<AspectMode> {
    static constexpr std::array<std::string_view, 2> texts{"fit", "stretch"};
};
template <>
struct RawValues<ContactKind> {
    static constexpr std::array<std::string_view, 2> texts{"pencil", "finger"};
};
template <>
struct RawValues<ContactPhase> {
    static constexpr std::array<std::string_view, 5> texts{"began", "moved", "ended", "cancelled", "hover"};
};
template <>
struct RawValues<MouseButton> {
    static constexpr std::array<std::string_view, 3> texts{"left", "right", "middle"};
};
template <>
struct RawValues<ButtonAction> {
    static constexpr std::array<std::string_view, 2> texts{"down", "up"};
};
template <>
struct RawValues<ModifierKey> {
    static constexpr std::array<std::string_view, 4> texts{"shift", "option", "command", "control"};
};

template <typename E>
constexpr std::string_view rawValue(E value) {
    return RawValues<E>::texts[static_cast<std::size_t>(value)];
}

// The case whose raw value is exactly `text`, if any.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    const auto& texts = RawValues<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every case in declaration order; offered where a list of choices is shown.
template <typename E>
constexpr auto allCases();

template <>
constexpr auto allCases<PointerMode>() {
    return std::array{PointerMode::relative, PointerMode::absolute};
}
template <>
constexpr auto allCases<AspectMode>() {
    return std::array{AspectMode::fit, AspectMode::stretch};
}
template <>
constexpr auto allCases<ModifierKey>() {
    return std::array{ModifierKey::shift, ModifierKey::option, ModifierKey::command, ModifierKey::control};
}

} // namespace quillsway
