#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// A 128-bit identifier, written everywhere as 36-character upper-case 8-4-4-4-12 text.
class Uuid {
public:
    using Octets = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const Octets& octets) : octets_(octets) {}

    // A new random (version 4) identifier.
    static Uuid random();

    // Accepts exactly 8-4-4-4-12 hexadecimal digits, either letter case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const Octets& octets() const { return octets_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Octets octets_{};
};

} // namespace quillsway

template <>
struct std::hash<quillsway::Uuid> {
    std::size_t operator()(const quillsway::Uuid& uuid) const noexcept;
};
