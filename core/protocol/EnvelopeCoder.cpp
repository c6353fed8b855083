/*
 * Turns envelopes into JSON bytes and back, translating the writer's and reader's own exceptions
 * into the errors this coder promises.
 */
#include "protocol/EnvelopeCoder.hpp"

#include "protocol/EnvelopeReader.hpp"
#include "protocol/EnvelopeWriter.hpp"
#include "protocol/ProtocolError.hpp"
#include "support/JsonParser.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"

namespace quillsway::EnvelopeCoder {

Bytes encode(const Envelope& envelope) {
    try {
        return EnvelopeWriter::write(envelope);
    } catch (const JsonWriter::Refused& refused) {
        throw EncodingError(refused.what());
    }
}

Envelope decode(std::span<const std::uint8_t> bytes) {
    // A null root means the bytes did not parse as JSON.
    const JsonParser::Value* root = JsonParser::forThisThread().parse(bytes);
    if (!root) throw ProtocolError::invalidJSON();
    try {
        return EnvelopeReader::read(*root);
    } catch (const JsonReading::Refused&) {
        throw ProtocolError::invalidJSON();
    }
}

} // namespace quillsway::EnvelopeCoder
