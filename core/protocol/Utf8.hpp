#pragma once

#include <string_view>

namespace quillsway::Utf8 {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view text);

} // namespace quillsway::Utf8
