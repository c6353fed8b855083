/*
 * Decodes strict UTF-8 one scalar value at a time and rebuilds text with bad bytes replaced.
 * Sanitized calls decodeFront in a loop: it copies the bytes of each sequence that decodes,
 * unchanged, and puts U+FFFD in place of a single byte whenever decoding fails.
 */
#include "pairing/Utf8Scalars.hpp"

namespace quillsway {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::optional<char32_t> Utf8Scalars::decodeFront(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t size;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // Two-byte leads are 0xC0 to 0xDF; C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        size = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // Continuation bytes 0x80 to 0xBF and bytes 0xF8 to 0xFF cannot start a sequence.
        return std::nullopt;
    }
    // A truncated sequence fails before reading past the end; `text` stays unchanged because
    // remove_prefix runs only on success.
    if (text.size() < size) return std::nullopt;
    for (std::size_t i = 1; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!isContinuation(byte)) return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is
    // refused.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    text.remove_prefix(size);
    return value;
}

std::string Utf8Scalars::sanitized(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const auto before = text;
        if (decodeFront(text)) {
            result.append(before.substr(0, before.size() - text.size()));
        } else {
            result.append(replacementCharacter);
            // Only one byte is skipped, so E2 82 followed by 'A' becomes two U+FFFD and then 'A'.
            text.remove_prefix(1);
        }
    }
    return result;
}

} // namespace quillsway
