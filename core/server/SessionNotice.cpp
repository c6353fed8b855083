/*
 * Turns a notice's code and detail into the words that are shown and logged. Some codes give fixed
 * words, some a prefix followed by the detail, and failed gives the failure's raw text.
 */
#include "server/SessionNotice.hpp"

namespace quillsway {

std::string SessionNotice::text() const {
    switch (code) {
    case Code::busyRejected: return "busy_rejected";
    case Code::connectionFailed: return "connection_failed:" + detail;
    // With no failure set, the text is only the prefix "failed:".
    case Code::failed: return "failed:" + std::string(failure ? rawValue(*failure) : std::string_view());
    case Code::invalidTransition: return "invalid_transition:" + detail;
    case Code::peerPaused: return "peer_paused:" + detail;
    case Code::peerError: return "peer_error:" + detail;
    case Code::displaysChanged: return "displays_changed";
    case Code::sendFailed: return "send_failed";
    case Code::notPermitted: return "not_permitted";
    case Code::paused: return detail;
    case Code::keyStoreError: return "keychain_error";
    case Code::emergencyStop: return "emergency_stop";
    }
    // Reached only for a value outside the listed codes, which gives empty text.
    return {};
}

} // namespace quillsway
