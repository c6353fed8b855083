#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <array>
#include <string_view>

namespace quillsway {

// The reasons this system writes in `sessionPause` and `sessionStop`, in their wire
// spelling. A peer may write any text; these are the ones ours send.
enum class SessionReason {
    user,              // either side: its user asked
    watchdog,          // computer: nothing valid heard for its watchdog time
    rateLimited,       // computer: more samples than it accepts
    sessionMismatch,   // computer: input under another session
    missingSession,    // computer: input without a session
    notPermitted,      // computer: posting input is no longer allowed
    emergencyStop,     // computer: its user's emergency stop
    listenerOff,       // computer: it stopped accepting tablets
    unpaired,          // computer: its user removed this tablet
    quit,              // computer: it is quitting
    noPong,            // tablet: the computer stopped answering pings
    backpressure,      // tablet: the connection fell behind
    reconnect,         // tablet: it connects again
    invalidTransition, // tablet: its own state table refused a move
};

template <>
struct RawValues<SessionReason> {
    static constexpr std::array<std::string_view, 14> texts{
        "user",          "watchdog",       "rate_limited", "session_mismatch",   "missing_session",
        "not_permitted", "emergency_stop", "listener_off", "unpaired",           "quit",
        "no_pong",       "backpressure",   "reconnect",    "invalid_transition",
    };
};

} // namespace quillsway
