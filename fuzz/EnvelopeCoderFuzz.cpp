// Arbitrary bytes decode to an envelope or fail with a ProtocolError, nothing else
// escapes; an envelope that decodes encodes again and reads back equal.
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/PayloadValidator.hpp"
#include "protocol/ProtocolError.hpp"

#include <cstdlib>
#include <optional>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Envelope> envelope;
    try {
        envelope = EnvelopeCoder::decode(std::span(data, size));
    } catch (const ProtocolError&) {
        return 0;
    }
    try {
        PayloadValidator::validate(envelope->message);
    } catch (const ProtocolError&) {}
    if (!(EnvelopeCoder::decode(EnvelopeCoder::encode(*envelope)) == *envelope)) std::abort();
    return 0;
}
