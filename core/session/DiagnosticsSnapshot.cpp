/*
 * Converts a snapshot to and from JSON through its field table. Writer refusals become
 * invalid_argument, and parser or reader failures become an empty result.
 */
#include "session/DiagnosticsSnapshot.hpp"

#include "protocol/JsonValues.hpp"
#include "protocol/ProtocolVersion.hpp"
#include "support/JsonParser.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"

#include <stdexcept>

namespace quillsway {

std::string DiagnosticsSnapshot::defaultProtocolVersion() {
    // Built from the protocol constants. For example, major 2 and minor 1 give "2.1".
    return std::to_string(ProtocolVersion::major) + "." + std::to_string(ProtocolVersion::minor);
}

std::string DiagnosticsSnapshot::toJson() const {
    std::vector<std::uint8_t> out;
    try {
        // The output builds up in a local buffer, so a refusal partway returns nothing partial.
        JsonWriter(out).value(*this);
    } catch (const JsonWriter::Refused& refused) {
        throw std::invalid_argument(std::string("DiagnosticsSnapshot: ") + refused.what());
    }
    return std::string(out.begin(), out.end());
}

std::optional<DiagnosticsSnapshot> DiagnosticsSnapshot::fromJson(std::string_view text) {
    // The text's bytes are viewed through a span and parsed by the calling thread's parser.
    const auto* root =
        JsonParser::forThisThread().parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!root) return std::nullopt;
    try {
        return JsonReading::read<DiagnosticsSnapshot>(*root);
    } catch (const JsonReading::Refused&) {
        return std::nullopt;
    }
}

} // namespace quillsway
