#include "session/SessionStateMachine.hpp"

#include <bitset>
#include <initializer_list>

namespace quillsway {
namespace {

constexpr std::size_t stateCount = allCases<SessionState>().size();
using Targets = std::bitset<stateCount>;
using Table = std::array<Targets, stateCount>;

std::size_t indexOf(SessionState state) { return static_cast<std::size_t>(state); }

Table buildTable() {
    using S = SessionState;
    Table table{};
    const auto allow = [&table](S from, std::initializer_list<S> targets) {
        for (auto to : targets) table[indexOf(from)].set(indexOf(to));
    };
    allow(S::idle, {S::discovering, S::connecting});
    allow(S::discovering, {S::connecting, S::idle, S::failed});
    allow(S::connecting, {S::securing, S::failed, S::idle});
    allow(S::securing, {S::awaitingApproval, S::paired, S::failed, S::idle});
    allow(S::awaitingApproval, {S::paired, S::failed, S::idle});
    allow(S::paired, {S::negotiating, S::reconnecting, S::failed, S::idle});
    allow(S::negotiating, {S::ready, S::failed, S::idle});
    allow(S::ready, {S::active, S::negotiating, S::suspended, S::failed, S::idle});
    allow(S::active, {S::ready, S::suspended, S::negotiating, S::failed, S::idle});
    allow(S::suspended, {S::active, S::ready, S::reconnecting, S::failed, S::idle});
    allow(S::reconnecting, {S::connecting, S::failed, S::idle});
    allow(S::failed, {S::idle, S::discovering, S::connecting});
    return table;
}

// Built on first use; static initialisation of a local is thread-safe.
const Table& allowedTransitions() {
    static const Table table = buildTable();
    return table;
}

} // namespace

bool SessionStateMachine::canTransition(SessionState from, SessionState to) {
    return allowedTransitions()[indexOf(from)].test(indexOf(to));
}

std::vector<SessionEffect> SessionStateMachine::transition(SessionState target) {
    if (!canTransition(state_, target)) {
        throw InvalidTransition(state_, target);
    }
    std::vector<SessionEffect> effects;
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
    case SessionState::suspended:
        effects.push_back(SessionEffect::clearQueues);
        break;
    case SessionState::active:
        effects.push_back(SessionEffect::startHeartbeat);
        break;
    default:
        break;
    }
    state_ = target;
    return effects;
}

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
