#pragma once

#include "protocol/Capabilities.hpp"
#include "session/SessionState.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// The figures of the current connection as the user sees them. Its JSON form is one
// object whose keys are the field names; absent optionals are left out.
struct DiagnosticsSnapshot {
    SessionState state = SessionState::idle;
    std::string protocolVersion = defaultProtocolVersion();
    std::int64_t framesSent = 0;
    std::int64_t framesReceived = 0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t samplesCaptured = 0;
    std::int64_t samplesCoalesced = 0;
    std::int64_t rejectedFrames = 0;
    std::int64_t queueDepth = 0;
    // Connections whose handshake failed, since the listener started; kept across sessions.
    std::int64_t failedHandshakes = 0;
    double inputRateHz = 0;
    std::optional<double> lastRTTMs;
    std::optional<double> medianRTTMs;
    std::optional<double> p95ProcessingMs;
    std::optional<std::string> peerName;
    std::optional<Capabilities> remoteCapabilities;

    // "major.minor" of this side's protocol.
    static std::string defaultProtocolVersion();

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"state", &DiagnosticsSnapshot::state},
            RecordField{"protocolVersion", &DiagnosticsSnapshot::protocolVersion},
            RecordField{"framesSent", &DiagnosticsSnapshot::framesSent},
            RecordField{"framesReceived", &DiagnosticsSnapshot::framesReceived},
            RecordField{"bytesSent", &DiagnosticsSnapshot::bytesSent},
            RecordField{"bytesReceived", &DiagnosticsSnapshot::bytesReceived},
            RecordField{"samplesCaptured", &DiagnosticsSnapshot::samplesCaptured},
            RecordField{"samplesCoalesced", &DiagnosticsSnapshot::samplesCoalesced},
            RecordField{"rejectedFrames", &DiagnosticsSnapshot::rejectedFrames},
            RecordField{"queueDepth", &DiagnosticsSnapshot::queueDepth},
            RecordField{"failedHandshakes", &DiagnosticsSnapshot::failedHandshakes},
            RecordField{"inputRateHz", &DiagnosticsSnapshot::inputRateHz},
            RecordField{"lastRTTMs", &DiagnosticsSnapshot::lastRTTMs},
            RecordField{"medianRTTMs", &DiagnosticsSnapshot::medianRTTMs},
            RecordField{"p95ProcessingMs", &DiagnosticsSnapshot::p95ProcessingMs},
            RecordField{"peerName", &DiagnosticsSnapshot::peerName},
            RecordField{"remoteCapabilities", &DiagnosticsSnapshot::remoteCapabilities},
        };
    }

    // Compact JSON. Throws std::invalid_argument, producing nothing, for a non-finite
    // number or text that is not UTF-8.
    std::string toJson() const;

    // Every field without a default of absence is required; unknown keys are ignored and
    // null reads as absent. Nothing for text that is not such an object.
    static std::optional<DiagnosticsSnapshot> fromJson(std::string_view text);

    friend bool operator==(const DiagnosticsSnapshot&, const DiagnosticsSnapshot&) = default;
};

} // namespace quillsway
