#pragma once

#include "support/RecordField.hpp"

#include <optional>
#include <string>

namespace quillsway {

class ProtocolError;

// A problem reported on the wire. Receivers act on `code` and only display `message`.
struct ErrorMessage {
    std::string code{};
    std::string message{};

    // The error's wire code, with `message` or else the error's description.
    static ErrorMessage from(const ProtocolError& error, std::optional<std::string> message = std::nullopt);

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"code", &ErrorMessage::code},
            RecordField{"message", &ErrorMessage::message},
        };
    }

    friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

} // namespace quillsway
