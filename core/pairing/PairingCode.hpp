#pragma once

#include "protocol/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// The one-time secret shown on the computer and typed or scanned on the tablet.
// It is a secret: never log it.
class PairingCode {
public:
    // Crockford base-32 symbols; generation indexes this order.
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::size_t length = 32;

    // What a scanned QR code yields.
    struct Payload;

    static PairingCode generate();

    // Accepts any letter case, spaces, hyphens and the look-alikes O, I, L and U;
    // absent when the text is not a code.
    static std::optional<PairingCode> fromText(std::string_view text);

    const std::string& normalized() const { return normalized_; }

    // Eight groups of four symbols joined by "-".
    std::string grouped() const;

    // quillsway://pair?v=1&mac=…&port=…&code=…
    std::string payloadURL(const Uuid& computerID, std::uint16_t port) const;

    friend bool operator==(const PairingCode&, const PairingCode&) = default;

private:
    explicit PairingCode(std::string normalized) : normalized_(std::move(normalized)) {}

    std::string normalized_;
};

struct PairingCode::Payload {
    // The URL's item that carries the computer's identifier, in its designed spelling.
    static constexpr std::string_view computerIDKey = "mac";

    PairingCode code;
    std::optional<Uuid> computerID;
    std::optional<std::uint16_t> port;

    // Absent when the URL is not a pairing payload or its code is not valid; a bad
    // "mac" or "port" item only leaves that hint absent.
    static std::optional<Payload> fromURL(std::string_view url);

    friend bool operator==(const Payload&, const Payload&) = default;
};

} // namespace quillsway

template <>
struct std::hash<quillsway::PairingCode> {
    std::size_t operator()(const quillsway::PairingCode& code) const noexcept {
        return std::hash<std::string>{}(code.normalized());
    }
};
