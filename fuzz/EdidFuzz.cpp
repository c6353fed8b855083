// A monitor's EDID as the X server hands it over, any length. The name found is the
// base block's alone (extension blocks never change it), printable ASCII, trimmed, and no
// longer than a display descriptor's text.
#include "x11/Edid.hpp"

#include <algorithm>
#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> edid(data, size);
    const auto name = edidProductName(edid);
    if (!name) return 0;
    constexpr std::size_t baseBlock = 128;
    constexpr std::size_t descriptorText = 13;
    const bool printable = std::all_of(name->begin(), name->end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (size < baseBlock || name->empty() || name->size() > descriptorText || !printable || name->front() == ' ' ||
        name->back() == ' ' || edidProductName(edid.first(baseBlock)) != name) {
        std::abort();
    }
    return 0;
}
