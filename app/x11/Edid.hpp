#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillsway {

// The product name a monitor gives in its EDID (the base block's display descriptor 0xFC),
// printable ASCII only and trimmed; nothing when the block is not an EDID or has no name.
std::optional<std::string> edidProductName(std::span<const std::uint8_t> edid);

} // namespace quillsway
