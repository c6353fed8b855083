/*
 * Reads an envelope from a parsed JSON value. Header members are filled through the envelope's
 * field list, while "type" and "payload" are caught on the side. The major version is checked, and
 * the type name then picks one payload reader from a table built at compile time, or the message
 * is kept as unknown under its name.
 */
#include "protocol/EnvelopeReader.hpp"

#include "protocol/JsonValues.hpp"
#include "protocol/ProtocolError.hpp"
#include "support/JsonReading.hpp"

#include <string_view>

namespace quillsway::EnvelopeReader {
namespace {

using JsonReading::fail;
using JsonReading::read;
using Value = JsonParser::Value;

// Builds one reader per Payload alternative, so kind i must correspond to alternative i.
template <std::size_t... I>
Message readKnown(std::size_t index, const Value& payload, std::index_sequence<I...>) {
    using Reader = Message (*)(const Value&);
    static constexpr Reader readers[] = {
        [](const Value& v) { return Message(read<std::variant_alternative_t<I, Message::Payload>>(v)); }...};
    return readers[index](payload);
}

// The kind named exactly by `type`, or knownKindCount when none is.
std::size_t kindIndex(std::string_view type) {
    for (std::size_t i = 0; i < Message::knownKindCount; ++i) {
        if (Message::wireTypeOf(static_cast<Message::Kind>(i)) == type) return i;
    }
    return Message::knownKindCount;
}

} // namespace

Envelope read(const JsonParser::Value& root) {
    // The message starts as an UnknownMessage placeholder so that the Envelope can be built before
    // its type is known.
    Envelope envelope{.message = UnknownMessage{}};
    std::optional<std::string_view> type;
    const Value* payload = nullptr;
    JsonReading::readFields(root, envelope, [&](std::string_view key, const Value& v) {
        if (key == "type") {
            type = JsonReading::storedTextOf(v);
        } else if (key == "payload") {
            payload = &v;
        }
    });
    if (!type) fail();
    // The major is checked before the type is resolved, so another major yields
    // unsupportedMajorVersion even when its payload is unreadable.
    if (envelope.protocolMajor != ProtocolVersion::major) {
        throw ProtocolError::unsupportedMajorVersion(envelope.protocolMajor);
    }

    const std::size_t index = kindIndex(*type);
    if (index == Message::knownKindCount) {
        // An unknown type keeps its name and needs no payload; any payload present is ignored.
        envelope.message = UnknownMessage{std::string(*type)};
    } else {
        // A known type without a payload is refused.
        if (!payload) fail();
        envelope.message = readKnown(index, *payload, std::make_index_sequence<Message::knownKindCount>{});
    }
    return envelope;
}

} // namespace quillsway::EnvelopeReader
