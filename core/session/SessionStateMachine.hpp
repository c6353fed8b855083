#pragma once

#include "protocol/EnumSet.hpp"
#include "session/InvalidTransition.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionState.hpp"

#include <vector>

namespace quillsway {

using SessionStates = EnumSet<SessionState>;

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

// Which states allow what, for the coordinators that drive the table above.
namespace SessionPolicy {
using S = SessionState;
// A connection in one of these holds the one session slot: a newcomer is refused.
inline constexpr SessionStates busy{S::securing, S::awaitingApproval, S::paired, S::negotiating, S::ready, S::active};
// On the way to active, each step due from the peer within a time: the person's
// approval is not.
inline constexpr SessionStates settingUp{S::securing, S::paired, S::negotiating, S::ready};
// Displays and mappings are exchanged.
inline constexpr SessionStates negotiable{S::paired, S::negotiating, S::ready, S::active, S::suspended};
// A mapping from the peer is accepted.
inline constexpr SessionStates mappable{S::negotiating, S::ready, S::active, S::suspended};
// A mapping is in force; changing it renegotiates.
inline constexpr SessionStates mapped{S::ready, S::active, S::suspended};
// The session can be started, and is told when posting becomes allowed.
inline constexpr SessionStates startable{S::ready, S::suspended};
inline constexpr SessionStates pausable{S::active, S::ready};
// Input flows or is paused: a stop ends the activity and keeps the connection.
inline constexpr SessionStates stoppable{S::active, S::suspended};
} // namespace SessionPolicy

} // namespace quillsway
