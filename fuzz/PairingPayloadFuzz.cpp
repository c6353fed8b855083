// Any text either fails or gives a payload whose own URL parses back to it.
#include "pairing/PairingCode.hpp"

#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto payload = PairingCode::Payload::fromURL(url);
    if (!payload) return 0;
    const PairingCode::Payload complete{payload->code, payload->computerID.value_or(Uuid()), payload->port.value_or(0)};
    if (PairingCode::Payload::fromURL(payload->code.payloadURL(*complete.computerID, *complete.port)) != complete) {
        std::abort();
    }
    return 0;
}
