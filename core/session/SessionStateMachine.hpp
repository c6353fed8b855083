#pragma once

#include "session/InvalidTransition.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionState.hpp"

#include <vector>

namespace quillsway {

// The session's state and the fixed table of moves between states. It performs no
// effect itself: every move returns, in order, what the owner must carry out.
class SessionStateMachine {
public:
    SessionState state() const { return state_; }

    static bool canTransition(SessionState from, SessionState to);

    // Throws InvalidTransition and keeps the state when the move is not in the table.
    std::vector<SessionEffect> transition(SessionState target);

    // The way back to idle from anywhere, idle included.
    std::vector<SessionEffect> reset();

    friend bool operator==(const SessionStateMachine&, const SessionStateMachine&) = default;

private:
    SessionState state_ = SessionState::idle;
};

} // namespace quillsway
