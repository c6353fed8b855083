#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <optional>
#include <string>

namespace quillsway {

// Why the computer's side ended a session as a failure.
enum class SessionFailure {
    frameTooLarge,
    unsupportedMajor,
    sequence,
    invalidJSON,
    decode,
    pairingInvalidState,
    pairingModeOff,
    pairingRejected,
    keyStoreError,
    helloTimeout,
    setupTimeout,
};

template <>
struct RawValues<SessionFailure> {
    static constexpr std::array<std::string_view, 11> texts{
        "frame_too_large", "unsupported_major",     "sequence",         "invalid_json",
        "decode",          "pairing_invalid_state", "pairing_mode_off", "pairing_rejected",
        "keychain_error",  "hello_timeout",         "setup_timeout",
    };
};

// Something about the session the user may want to know. The core passes the code and
// its detail along; text() is the one place where they become the words that are shown
// and logged.
struct SessionNotice {
    enum class Code {
        busyRejected,
        connectionFailed,  // detail: the connection's reason
        failed,            // see `failure`
        invalidTransition, // detail: "from->to"
        peerPaused,        // detail: the peer's reason
        peerError,         // detail: the peer's error code
        displaysChanged,
        sendFailed,
        notPermitted,
        paused, // detail: the pause reason, which is also the whole text
        keyStoreError,
        emergencyStop,
    };

    Code code;
    std::string detail;
    std::optional<SessionFailure> failure;

    static SessionNotice of(Code code, std::string detail = {}) { return {code, std::move(detail), std::nullopt}; }
    static SessionNotice failed(SessionFailure reason) { return {Code::failed, {}, reason}; }

    std::string text() const;

    friend bool operator==(const SessionNotice&, const SessionNotice&) = default;
};

} // namespace quillsway
