/*
 * Converts session states to the raw texts listed in RawValues<SessionState>, and back again.
 */
#include "session/SessionState.hpp"

namespace quillsway {

std::string_view toString(SessionState state) {
    switch (state) {
    case SessionState::idle: return "idle";
    case SessionState::discovering: return "discovering";
    case SessionState::connecting: return "connecting";
    case SessionState::securing: return "securing";
    case SessionState::awaitingApproval: return "awaitingApproval";
    case SessionState::paired: return "paired";
    case SessionState::negotiating: return "negotiating";
    case SessionState::ready: return "ready";
    case SessionState::active: return "active";
    case SessionState::suspended: return "suspended";
    case SessionState::reconnecting: return "reconnecting";
    case SessionState::failed: return "failed";
    }
    // Reached only by a value outside the declared cases, such as one produced by a cast.
    return "unknown";
}

// Searches linearly for an exact, case-sensitive match: "paired" gives paired, while "Paired"
// gives nullopt.
std::optional<SessionState> sessionStateFromString(std::string_view text) {
    for (auto state : allSessionStates) {
        if (toString(state) == text) return state;
    }
    return std::nullopt;
}

} // namespace quillsway
