// Any text either fails or gives a code in normal form that its own display form
// gives back.
#include "pairing/PairingCode.hpp"

#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto code = PairingCode::fromText(text);
    if (!code) return 0;
    const auto& normalized = code->normalized();
    if (normalized.size() != PairingCode::length) std::abort();
    if (normalized.find_first_not_of(PairingCode::alphabet) != std::string::npos) std::abort();
    if (PairingCode::fromText(normalized) != code || PairingCode::fromText(code->grouped()) != code) std::abort();
    return 0;
}
