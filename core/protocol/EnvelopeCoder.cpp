#include "protocol/EnvelopeCoder.hpp"

#include "protocol/EnvelopeReader.hpp"
#include "protocol/EnvelopeWriter.hpp"
#include "support/JsonParser.hpp"
#include "protocol/ProtocolError.hpp"

namespace quillsway::EnvelopeCoder {

Bytes encode(const Envelope& envelope) { return EnvelopeWriter::write(envelope); }

Envelope decode(std::span<const std::uint8_t> bytes) {
    const JsonParser::Value* root = JsonParser::forThisThread().parse(bytes);
    if (!root) throw ProtocolError::invalidJSON();
    return EnvelopeReader::read(*root);
}

} // namespace quillsway::EnvelopeCoder
