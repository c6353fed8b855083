#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <array>
#include <string_view>

namespace quillsway {

// Why the tablet's side ended its connection, beside the computer's SessionFailure. The
// texts are what the tablet reports and scripts read; "keychain_error" is the designed
// spelling peers know.
enum class ClientFailure {
    noCredentials,        // neither a pairing code nor a stored key for the computer
    authenticationFailed, // the handshake refused the key
    connectionFailed,     // detail: the transport's reason
    connectionClosed,
    sendFailed,
    helloTimeout, // the computer said nothing after the handshake
    unsupportedMajor,
    sequence,
    invalidJSON,
    decode,
    pairingRejected,
    keyStoreError,
    busy,
    invalidTransition, // detail: "from->to"
};

template <>
struct RawValues<ClientFailure> {
    static constexpr std::array<std::string_view, 14> texts{
        "no_credentials",
        "authentication_failed",
        "connection_failed",
        "connection_closed",
        "send_failed",
        "hello_timeout",
        "unsupported_major",
        "sequence",
        "invalid_json",
        "decode",
        "pairing_rejected",
        "keychain_error",
        "busy",
        "invalid_transition",
    };
};

} // namespace quillsway
