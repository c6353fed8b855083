/*
 * Checks UTF-8 byte by byte, skipping runs of eight ASCII bytes at once. Each multi-byte sequence
 * is decoded, so overlong forms, surrogates and values above U+10FFFF fail.
 */
#include "protocol/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillsway::Utf8 {

bool isValid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time: the common case.
        std::uint64_t eight;
        if (text.size() - i >= sizeof eight) {
            // memcpy reads the eight bytes without an alignment requirement; no high bit set means
            // all eight are ASCII.
            std::memcpy(&eight, text.data() + i, sizeof eight);
            if ((eight & 0x8080808080808080ULL) == 0) {
                i += sizeof eight;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t codePoint;
        // Leads from 0x80 to 0xC1 and above 0xF4 fail below; C0 and C1 could only start overlong
        // two-byte forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // For example, E0 80 80 decodes to 0 and is rejected as overlong, and ED A0 80 decodes to
        // 0xD800, a surrogate.
        if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) return false;
        if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return false;
        i += length;
    }
    return true;
}

} // namespace quillsway::Utf8
