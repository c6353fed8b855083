#include "x11/Edid.hpp"

#include <algorithm>
#include <array>

namespace quillsway {

namespace {

constexpr std::size_t baseBlockSize = 128;
constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t descriptorOffsets[] = {54, 72, 90, 108};
constexpr std::size_t descriptorSize = 18;
constexpr std::size_t textOffset = 5;
constexpr std::uint8_t productNameTag = 0xFC;

} // namespace

std::optional<std::string> edidProductName(std::span<const std::uint8_t> edid) {
    if (edid.size() < baseBlockSize || !std::equal(header.begin(), header.end(), edid.begin())) return std::nullopt;
    for (const std::size_t offset : descriptorOffsets) {
        const auto descriptor = edid.subspan(offset, descriptorSize);
        // A detailed timing starts with a non-zero pixel clock; display descriptors with zeros.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != productNameTag) {
            continue;
        }
        std::string name;
        for (const std::uint8_t byte : descriptor.subspan(textOffset)) {
            if (byte == '\n') break;
            if (byte >= 0x20 && byte < 0x7F) name.push_back(static_cast<char>(byte));
        }
        const auto first = name.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        return name.substr(first, name.find_last_not_of(' ') - first + 1);
    }
    return std::nullopt;
}

} // namespace quillsway
