#pragma once

#include "protocol/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillsway::Base64 {

// Standard alphabet with padding, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);

// Only the canonical form encode produces: length a multiple of 4, standard
// alphabet, padding only at the end, unused trailing bits zero. No whitespace.
std::optional<Bytes> decode(std::string_view text);

} // namespace quillsway::Base64
