#include "session/DiagnosticsSnapshot.hpp"

#include "protocol/CapabilitiesJson.hpp"
#include "support/JsonParser.hpp"
#include "protocol/JsonReading.hpp"
#include "protocol/JsonWriter.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <stdexcept>

namespace quillsway {
namespace {

// The counters in field order, so writing and reading cannot disagree on one.
struct Counter {
    const char* key;
    std::int64_t DiagnosticsSnapshot::*field;
};
constexpr Counter counters[] = {
    {"framesSent", &DiagnosticsSnapshot::framesSent},
    {"framesReceived", &DiagnosticsSnapshot::framesReceived},
    {"bytesSent", &DiagnosticsSnapshot::bytesSent},
    {"bytesReceived", &DiagnosticsSnapshot::bytesReceived},
    {"samplesCaptured", &DiagnosticsSnapshot::samplesCaptured},
    {"samplesCoalesced", &DiagnosticsSnapshot::samplesCoalesced},
    {"rejectedFrames", &DiagnosticsSnapshot::rejectedFrames},
    {"queueDepth", &DiagnosticsSnapshot::queueDepth},
    {"failedHandshakes", &DiagnosticsSnapshot::failedHandshakes},
};

} // namespace

std::string DiagnosticsSnapshot::defaultProtocolVersion() {
    return std::to_string(ProtocolVersion::major) + "." + std::to_string(ProtocolVersion::minor);
}

std::string DiagnosticsSnapshot::toJson() const {
    Bytes out;
    try {
        JsonWriter w(out);
        w.beginObject();
        w.field("state", state);
        w.field("protocolVersion", protocolVersion);
        for (const auto& counter : counters) w.field(counter.key, this->*counter.field);
        w.field("inputRateHz", inputRateHz);
        w.field("lastRTTMs", lastRTTMs);
        w.field("medianRTTMs", medianRTTMs);
        w.field("p95ProcessingMs", p95ProcessingMs);
        w.field("peerName", peerName);
        if (remoteCapabilities) {
            w.key("remoteCapabilities");
            CapabilitiesJson::write(w, *remoteCapabilities);
        }
        w.endObject();
    } catch (const EnvelopeCoder::EncodingError& error) {
        throw std::invalid_argument(std::string("DiagnosticsSnapshot: ") + error.what());
    }
    return std::string(out.begin(), out.end());
}

std::optional<DiagnosticsSnapshot> DiagnosticsSnapshot::fromJson(std::string_view text) {
    const auto* root = JsonParser::forThisThread().parse(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!root) return std::nullopt;
    using JsonReading::take;
    using JsonReading::Value;
    DiagnosticsSnapshot snapshot;
    // One bit each for state, protocolVersion, the counters and inputRateHz.
    constexpr unsigned required = (1u << (std::size(counters) + 3)) - 1;
    try {
        JsonReading::readObject(*root, required, [&](std::string_view k, const Value& f) {
            unsigned seen = take(k, "state", f, snapshot.state, 1) |
                            take(k, "protocolVersion", f, snapshot.protocolVersion, 2) |
                            take(k, "inputRateHz", f, snapshot.inputRateHz, 4) |
                            take(k, "lastRTTMs", f, snapshot.lastRTTMs, 0) |
                            take(k, "medianRTTMs", f, snapshot.medianRTTMs, 0) |
                            take(k, "p95ProcessingMs", f, snapshot.p95ProcessingMs, 0) |
                            take(k, "peerName", f, snapshot.peerName, 0) |
                            take(k, "remoteCapabilities", f, snapshot.remoteCapabilities, 0);
            unsigned bit = 8;
            for (const auto& counter : counters) {
                seen |= take(k, counter.key, f, snapshot.*counter.field, bit);
                bit <<= 1;
            }
            return seen;
        });
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
    return snapshot;
}

} // namespace quillsway
