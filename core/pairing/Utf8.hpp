#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
class Utf8 {
public:
    // Decodes the first scalar value of `text` and drops its bytes from the view;
    // absent (leaving `text` as it was) when the text does not start with one.
    static std::optional<char32_t> decodeFront(std::string_view& text);

    static bool isValid(std::string_view text);

    // The text with every malformed sequence replaced by U+FFFD.
    static std::string sanitized(std::string_view text);
};

} // namespace quillsway
