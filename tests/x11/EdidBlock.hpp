#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quillsway::test {

// An EDID base block whose four 18-byte descriptors are given as (tag, text) from the
// first on; tag 0 stands for a detailed timing, which begins with a pixel clock.
inline std::vector<std::uint8_t> edidBlock(const std::vector<std::pair<std::uint8_t, std::string>>& descriptors) {
    std::vector<std::uint8_t> block(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), block.begin());
    std::size_t offset = 54;
    for (const auto& [tag, text] : descriptors) {
        if (tag == 0) {
            block[offset] = 0x1D;
            block[offset + 1] = 0x01;
        }
        block[offset + 3] = tag;
        for (std::size_t i = 0; i < text.size() && i < 13; ++i) {
            block[offset + 5 + i] = static_cast<std::uint8_t>(text[i]);
        }
        offset += 18;
    }
    return block;
}

} // namespace quillsway::test
