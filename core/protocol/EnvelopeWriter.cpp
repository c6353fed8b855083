/*
 * Writes an envelope as one JSON object: the header members, then "type" and the payload of
 * whichever message alternative is held.
 */
#include "protocol/EnvelopeWriter.hpp"

#include "protocol/JsonValues.hpp"
#include "support/JsonWriter.hpp"

namespace quillsway::EnvelopeWriter {
namespace {

std::size_t expectedSize(const Message& message) {
    // This is only a reservation guess; 10 samples reserve 192 + 10 * 256 = 2752 bytes, and any
    // other message reserves 448.
    constexpr std::size_t header = 192;
    constexpr std::size_t perSample = 256;
    if (const auto* batch = message.get<PointerBatch>()) return header + batch->samples.size() * perSample;
    return header + 256;
}

} // namespace

Bytes write(const Envelope& envelope) {
    Bytes out;
    out.reserve(expectedSize(envelope.message));
    JsonWriter w(out);
    w.beginObject();
    w.members(envelope);
    w.field("type", envelope.message.wireType());
    w.key("payload");
    std::visit([&](const auto& payload) { w.value(payload); }, envelope.message.payload());
    w.endObject();
    return out;
}

} // namespace quillsway::EnvelopeWriter
