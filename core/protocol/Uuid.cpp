/*
 * Makes, reads and writes 16-octet identifiers. random() fills the octets from the secure source
 * and sets the version-4 and variant bits. parse() accepts 36 characters of hex in 8-4-4-4-12
 * groups, and toString() writes upper-case text in the same layout.
 */
#include "protocol/Uuid.hpp"

#include "support/SecureRandom.hpp"

namespace quillsway {
namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Uuid Uuid::random() {
    Octets octets{};
    SecureRandom::fill(octets);
    // The high nibble of octet 6 becomes 4, and the top two bits of octet 8 become 10.
    octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3F) | 0x80);
    return Uuid(octets);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != textLength) {
        return std::nullopt;
    }
    Octets octets{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < textLength; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        auto& octet = octets[nibble / 2];
        // Even nibbles set the high half and odd ones fill the low half, so "12" makes octet 0x12.
        octet = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : octet | value);
        ++nibble;
    }
    return Uuid(octets);
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        // Hyphens before octets 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[octets_[i] >> 4]);
        text.push_back(digits[octets_[i] & 0x0F]);
    }
    return text;
}

} // namespace quillsway

std::size_t std::hash<quillsway::Uuid>::operator()(const quillsway::Uuid& uuid) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (auto octet : uuid.octets()) {
        h = (h ^ octet) * 1099511628211ULL;
    }
    return h;
}
