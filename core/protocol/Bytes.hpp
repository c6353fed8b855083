#pragma once

#include <cstdint>
#include <vector>

namespace quillsway {

using Bytes = std::vector<std::uint8_t>;

} // namespace quillsway
