/*
 * Builds an ErrorMessage from a ProtocolError's code, using the given text when present and the
 * error's description otherwise.
 */
#include "protocol/ErrorMessage.hpp"

#include "protocol/ProtocolError.hpp"

#include <utility>

namespace quillsway {

ErrorMessage ErrorMessage::from(const ProtocolError& error, std::optional<std::string> message) {
    return ErrorMessage{std::string(error.code()), message ? std::move(*message) : error.description()};
}

} // namespace quillsway
