/*
 * Validation, front decoding and sanitising all rest on one single-scalar decoder, so they agree
 * on what is well-formed; isValid adds a fast path over ASCII runs.
 */
#include "support/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillsway::Utf8 {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

struct Scalar {
    char32_t value;
    std::size_t size; // 0 when the bytes at the front are not a well-formed scalar
};

// The one decoder every operation here goes through.
Scalar decode(std::string_view text) {
    // The text must not be empty; every caller checks this first.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1};
    std::size_t size;
    char32_t value;
    char32_t minimum;
    // Leads C0 and C1 could only begin overlong two-byte forms, and leads above F4 values beyond
    // U+10FFFF, so they fall to the refusal below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < size) return {0, 0};
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong three- and four-byte forms fall below minimum. E2 82 AC builds 2, then 0x82, then
    // 0x20AC, which passes; E0 80 80 builds 0 and fails.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, size};
}

} // namespace

bool isValid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time: the common case.
        std::uint64_t eight;
        if (text.size() - i >= sizeof eight) {
            std::memcpy(&eight, text.data() + i, sizeof eight);
            // memcpy avoids an unaligned read. The mask tests each byte's high bit, and any set
            // bit falls through to decoding one scalar.
            if ((eight & 0x8080808080808080ULL) == 0) {
                i += sizeof eight;
                continue;
            }
        }
        const auto size = decode(text.substr(i)).size;
        if (size == 0) return false;
        i += size;
    }
    return true;
}

std::optional<char32_t> decodeFront(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const auto scalar = decode(text);
    if (scalar.size == 0) return std::nullopt;
    text.remove_prefix(scalar.size);
    return scalar.value;
}

std::string sanitized(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const auto size = decode(text).size;
        // Each bad byte becomes its own U+FFFD, so the truncated E2 82 yields two replacements.
        if (size == 0) {
            result.append(replacementCharacter);
            text.remove_prefix(1);
        } else {
            result.append(text.substr(0, size));
            text.remove_prefix(size);
        }
    }
    return result;
}

} // namespace quillsway::Utf8
