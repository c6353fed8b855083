#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillsway::Utf8 {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view text);

// Decodes the first scalar value of `text` and drops its bytes from the view;
// absent (leaving `text` as it was) when the text does not start with one.
std::optional<char32_t> decodeFront(std::string_view& text);

// The text with every malformed sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);

} // namespace quillsway::Utf8
