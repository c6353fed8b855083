#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// Reading UTF-8 one scalar value at a time, as strictly as Utf8::isValid checks it.
class Utf8Scalars {
public:
    // Decodes the first scalar value of `text` and drops its bytes from the view;
    // absent (leaving `text` as it was) when the text does not start with one.
    static std::optional<char32_t> decodeFront(std::string_view& text);

    // The text with every malformed sequence replaced by U+FFFD.
    static std::string sanitized(std::string_view text);
};

} // namespace quillsway
