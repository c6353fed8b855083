/*
 * Checks that each notice builds the exact text that text() returns. A notice comes from
 * SessionNotice::of, with or without a detail, or from SessionNotice::failed with a
 * SessionFailure. The table fixes the general pattern: a detail follows a colon, and failures take
 * a "failed:" prefix. It also fixes the exceptions: a paused notice shows only its detail, and
 * both key-store codes read "keychain_error".
 */
#include "server/SessionNotice.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

using Code = SessionNotice::Code;

// A single table of (notice, expected text) rows keeps every rendering rule in one place, and each
// failing row reports both strings.
TEST(SessionNotice, EveryCodeReadsAsItsWords) {
    struct Case {
        SessionNotice notice;
        const char* text;
    };
    // Paused with detail "watchdog" gives "watchdog" alone, not "paused:watchdog", unlike the
    // other codes that carry a detail.
    const std::vector<Case> cases = {
        {SessionNotice::of(Code::busyRejected), "busy_rejected"},
        {SessionNotice::of(Code::connectionFailed, "send_queue_full"), "connection_failed:send_queue_full"},
        {SessionNotice::of(Code::invalidTransition, "idle->active"), "invalid_transition:idle->active"},
        {SessionNotice::of(Code::peerPaused, "backgrounded"), "peer_paused:backgrounded"},
        {SessionNotice::of(Code::peerError, "queue_full"), "peer_error:queue_full"},
        {SessionNotice::of(Code::displaysChanged), "displays_changed"},
        {SessionNotice::of(Code::sendFailed), "send_failed"},
        {SessionNotice::of(Code::notPermitted), "not_permitted"},
        {SessionNotice::of(Code::paused, "watchdog"), "watchdog"},
        {SessionNotice::of(Code::keyStoreError), "keychain_error"},
        {SessionNotice::of(Code::emergencyStop), "emergency_stop"},
        {SessionNotice::failed(SessionFailure::frameTooLarge), "failed:frame_too_large"},
        {SessionNotice::failed(SessionFailure::unsupportedMajor), "failed:unsupported_major"},
        {SessionNotice::failed(SessionFailure::sequence), "failed:sequence"},
        {SessionNotice::failed(SessionFailure::invalidJSON), "failed:invalid_json"},
        {SessionNotice::failed(SessionFailure::decode), "failed:decode"},
        {SessionNotice::failed(SessionFailure::pairingInvalidState), "failed:pairing_invalid_state"},
        {SessionNotice::failed(SessionFailure::pairingModeOff), "failed:pairing_mode_off"},
        {SessionNotice::failed(SessionFailure::pairingRejected), "failed:pairing_rejected"},
        {SessionNotice::failed(SessionFailure::keyStoreError), "failed:keychain_error"},
        {SessionNotice::failed(SessionFailure::helloTimeout), "failed:hello_timeout"},
        {SessionNotice::failed(SessionFailure::setupTimeout), "failed:setup_timeout"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.notice.text(), c.text);
}

} // namespace
} // namespace quillsway
