/*
 * Holds the fixed move table and turns each move into the ordered list of effects the owner must
 * carry out. The machine itself only records the new state.
 */
#include "session/SessionStateMachine.hpp"

#include <array>

namespace quillsway {
namespace {

using S = SessionState;

// There are twelve rows, one per case. Rows are read by the state's underlying value, so their
// order must follow the enum's declaration order.
constexpr std::size_t stateCount = allCases<SessionState>().size();

// Allowed targets by the index of the state they leave.
constexpr std::array<SessionStates, stateCount> allowedTransitions{{
    /* idle */ {S::discovering, S::connecting},
    /* discovering */ {S::connecting, S::idle, S::failed},
    /* connecting */ {S::securing, S::failed, S::idle},
    /* securing */ {S::awaitingApproval, S::paired, S::failed, S::idle},
    /* awaitingApproval */ {S::paired, S::failed, S::idle},
    /* paired */ {S::negotiating, S::reconnecting, S::failed, S::idle},
    /* negotiating */ {S::ready, S::failed, S::idle},
    /* ready */ {S::active, S::negotiating, S::suspended, S::failed, S::idle},
    /* active */ {S::ready, S::suspended, S::negotiating, S::failed, S::idle},
    /* suspended */ {S::active, S::ready, S::reconnecting, S::failed, S::idle},
    /* reconnecting */ {S::connecting, S::failed, S::idle},
    /* failed */ {S::idle, S::discovering, S::connecting},
}};

} // namespace

bool SessionStateMachine::canTransition(SessionState from, SessionState to) {
    // For example, idle to active is false, because the idle row allows only discovering and
    // connecting.
    return allowedTransitions[static_cast<std::size_t>(from)].contains(to);
}

std::vector<SessionEffect> SessionStateMachine::transition(SessionState target) {
    if (!canTransition(state_, target)) {
        // Thrown before any effect is computed or the state changes.
        throw InvalidTransition(state_, target);
    }
    std::vector<SessionEffect> effects;
    // Leaving active always puts releaseAll and stopHeartbeat first. Active to ready yields
    // exactly those two, and active to idle adds clearQueues and closeConnection.
    if (state_ == SessionState::active) {
        effects.push_back(SessionEffect::releaseAll);
        effects.push_back(SessionEffect::stopHeartbeat);
    }
    switch (target) {
    case SessionState::idle:
    case SessionState::reconnecting:
    case SessionState::failed:
        effects.push_back(SessionEffect::clearQueues);
        effects.push_back(SessionEffect::closeConnection);
        break;
    case SessionState::negotiating:
    // Queues are cleared but the connection stays open.
    case SessionState::suspended: effects.push_back(SessionEffect::clearQueues); break;
    // The heartbeat starts only on entering active.
    case SessionState::active: effects.push_back(SessionEffect::startHeartbeat); break;
    default: break;
    }
    state_ = target;
    return effects;
}

// Skips the table, so it works from idle too. It always ends with clearQueues and closeConnection,
// even when the state is already idle.
std::vector<SessionEffect> SessionStateMachine::reset() {
    std::vector<SessionEffect> effects;
    if (state_ == SessionState::active) {
        effects.push_back(SessionEffect::releaseAll);
        effects.push_back(SessionEffect::stopHeartbeat);
    }
    effects.push_back(SessionEffect::clearQueues);
    effects.push_back(SessionEffect::closeConnection);
    state_ = SessionState::idle;
    return effects;
}

} // namespace quillsway
