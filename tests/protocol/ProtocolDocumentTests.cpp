// The wire protocol's reference page states numbers and names that other people's tablets
// are built from: each is read here from the code that makes it true.
#include "client/ClientFailure.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "client/OutboundQueue.hpp"
#include "pairing/DeviceKey.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/ProtocolVersion.hpp"
#include "protocol/SessionReason.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "transport/FramedConnection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillsway {
namespace {

// The page with every run of white space made one space, so that line breaks do not matter.
std::string page() {
    // The path comes from the build as QUILLSWAY_PROTOCOL_DOCUMENT; if the file cannot be opened
    // the stream stays empty, page returns "", and the first test stops at its ASSERT_FALSE.
    std::ifstream file(QUILLSWAY_PROTOCOL_DOCUMENT);
    std::stringstream text;
    text << file.rdbuf();
    std::string flat;
    // Only ' ' and '\n' count as white space, so tabs and carriage returns stay as they are.
    // Leading white space is dropped and each run becomes one space: "a \n\n b" gives "a b".
    for (const char c : text.str()) {
        const bool space = c == ' ' || c == '\n';
        if (!space) {
            flat.push_back(c);
        } else if (!flat.empty() && flat.back() != ' ') {
            flat.push_back(' ');
        }
    }
    return flat;
}

// Each number is written the way the page spells it, so a constant that changes without the page
// changing fails the search.
std::string n(std::int64_t value) { return std::to_string(value); }
// Whole seconds, truncated: 2500 gives "2 s", so a timeout that is not a multiple of 1000 ms can
// only match as its rounded-down value.
std::string seconds(std::int64_t ms) { return std::to_string(ms / 1000) + " s"; }

// Two lowercase hex digits per byte, with no separators, so bytes {0x0A, 0xFF} give "0aff".
std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const auto byte : bytes) {
        // The buffer holds two digits and the terminator, which is why its size is 3.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

TEST(ProtocolDocumentTest, StatesTheNumbersTheCodeUses) {
    const auto doc = page();
    ASSERT_FALSE(doc.empty()) << QUILLSWAY_PROTOCOL_DOCUMENT;
    // Built with empty identities and names; only the defaults for timing, rate limits and
    // batching are read from these.
    const ClientSessionCoordinator::Configuration tablet(Uuid{}, "", "", "", {});
    const ServerSessionCoordinator::Configuration computer(Uuid{}, "", "");
    // A fixed code, so the pairing key derived from it is the same on every run and the page can
    // state its hex.
    const auto code = *PairingCode::fromText("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    // Each entry must occur literally in the flattened page. Casts to std::int64_t make n print
    // limits such as maxDelta and the rate figures as integers.
    const std::string statements[] = {
        "# The Quillsway wire protocol, version " + n(ProtocolVersion::major) + "." + n(ProtocolVersion::minor),
        "service of type `" + std::string(ProtocolVersion::serviceType) + "`",
        "A payload is at most **" + n(ProtocolVersion::maxFrameBytes) + "** bytes",
        "`maxFrameBytes` " + n(ProtocolVersion::maxFrameBytes),
        "`samples`: 1–" + n(ProtocolVersion::maxBatchSamples) + " samples, and the whole frame within " +
            n(ProtocolVersion::maxFrameBytes) + " bytes",
        "`deltaX`, `deltaY` (|value| ≤ " + n(static_cast<std::int64_t>(ProtocolVersion::maxDelta)) + ")",
        "`dx`, `dy` (relative motion, |value| ≤ " + n(static_cast<std::int64_t>(ProtocolVersion::maxDelta)) + ")",
        "a burst of " + n(static_cast<std::int64_t>(computer.rateLimitBurst)) + ", " +
            n(static_cast<std::int64_t>(computer.rateLimitPerSecond)) + " per second",
        "not sent `hello` within " + seconds(computer.helloTimeoutMs) + " of its handshake",
        "its watchdog time (" + seconds(computer.watchdogTimeoutMs) + ")",
        "the computer sends `" + std::string(ServerSessionCoordinator::platform) + "`",
        "within " + seconds(tablet.helloTimeoutMs) + " of the handshake",
        "The tablet pings every " + n(tablet.heartbeatIntervalMs) + " ms; when no pong has come for " +
            seconds(tablet.watchdogTimeoutMs),
        "`batchIntervalMs` it announced: " + n(tablet.batchIntervalMs) + " ms unless it chose another",
        "closes a batch at " + n(ProtocolVersion::maxBatchSamples) + " samples",
        "more than " + n(ClientSessionCoordinator::maxInFlightBytes / 1024) + " KiB unsent, or more than " +
            n(ClientSessionCoordinator::maxPendingFrames) + " queued messages",
        "`" + std::string(DeviceKey::pairingIdentity) + "`",
        "`" + DeviceKey::deviceIdentity(Uuid{}).substr(0, 17) + "` followed by",
        "`" + hex(DeviceKey::pairingKey(code)) + "`",
        "pair?v=1&" + std::string(PairingCode::Payload::computerIDKey) + "=<computer UUID>",
    };
    // The failure message is the missing statement itself, so a mismatch shows exactly what the
    // page lacks.
    for (const auto& statement : statements) {
        EXPECT_NE(doc.find(statement), std::string::npos) << statement;
    }
}

TEST(ProtocolDocumentTest, NamesEveryErrorCodeAndReasonTheCodeSends) {
    const auto doc = page();
    // The arguments are placeholders; only code() is read, and it depends on the case alone (see
    // the error-code table in ProtocolErrorTests).
    const ProtocolError errors[] = {
        ProtocolError::frameTooLarge(0),
        ProtocolError::unsupportedMajorVersion(0),
        ProtocolError::unknownMessageType(""),
        ProtocolError::sequenceOutOfOrder(0, 0),
        ProtocolError::unknownMappingVersion(0),
        ProtocolError::nonFiniteNumber(""),
        ProtocolError::invalidPayload(""),
        ProtocolError::notPermitted(""),
        ProtocolError::invalidJSON(),
        ProtocolError::sessionMismatch(),
        ProtocolError::missingSession(),
        ProtocolError::rateLimited(),
        ProtocolError::busy(),
    };
    for (const auto& error : errors) {
        // Codes only need to appear in backticks anywhere, while reasons and message types must
        // each be a whole table cell "| `x` |".
        EXPECT_NE(doc.find("`" + std::string(error.code()) + "`"), std::string::npos) << error.code();
    }
    for (const auto reason : RawValues<SessionReason>::texts) {
        EXPECT_NE(doc.find("| `" + std::string(reason) + "` |"), std::string::npos) << reason;
    }
    // Every kind below knownKindCount is reached by casting its index, so this relies on
    // Message::Kind counting up from zero without gaps.
    for (std::size_t kind = 0; kind < Message::knownKindCount; ++kind) {
        const auto type = Message::wireTypeOf(static_cast<Message::Kind>(kind));
        EXPECT_NE(doc.find("| `" + std::string(type) + "` |"), std::string::npos) << type;
    }
    for (const auto failure :
         {ClientFailure::authenticationFailed, ClientFailure::connectionFailed, ClientFailure::helloTimeout}) {
        // There is no closing backtick, so the page may write a failure with more text after it
        // inside the same code span.
        EXPECT_NE(doc.find("`" + std::string(rawValue(failure))), std::string::npos) << rawValue(failure);
    }
}

} // namespace
} // namespace quillsway
