/*
 * Tests SessionStateMachine, which holds a SessionState, allows only the moves of a fixed table,
 * and returns each move's side effects in order. A move outside the table throws InvalidTransition
 * carrying both states and leaves the machine unchanged. reset() returns to idle from any state.
 * machineIn reaches any state by replaying allowed moves, which lets later tests try every pair of
 * states. SessionState's raw-value helpers are also checked.
 */
#include "session/SessionStateMachine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quillsway {
namespace {

using S = SessionState;
using E = SessionEffect;
using Effects = std::vector<SessionEffect>;

// Walks the machine from idle into the given state along the ordinary road of a session.
SessionStateMachine machineIn(S state) {
    // Each road begins at idle and uses only allowed moves, so every step must succeed; failed is
    // reached through connecting because idle cannot move there.
    static const std::map<S, std::vector<S>> roads = {
        {S::idle, {}},
        {S::discovering, {S::discovering}},
        {S::connecting, {S::connecting}},
        {S::securing, {S::connecting, S::securing}},
        {S::awaitingApproval, {S::connecting, S::securing, S::awaitingApproval}},
        {S::paired, {S::connecting, S::securing, S::paired}},
        {S::negotiating, {S::connecting, S::securing, S::paired, S::negotiating}},
        {S::ready, {S::connecting, S::securing, S::paired, S::negotiating, S::ready}},
        {S::active, {S::connecting, S::securing, S::paired, S::negotiating, S::ready, S::active}},
        {S::suspended, {S::connecting, S::securing, S::paired, S::negotiating, S::ready, S::suspended}},
        {S::reconnecting, {S::connecting, S::securing, S::paired, S::reconnecting}},
        {S::failed, {S::connecting, S::failed}},
    };
    SessionStateMachine machine;
    for (auto step : roads.at(state)) machine.transition(step);
    EXPECT_EQ(machine.state(), state);
    return machine;
}

bool contains(const Effects& effects, E effect) {
    return std::find(effects.begin(), effects.end(), effect) != effects.end();
}

// Builds the "from->to" form also used in InvalidTransition messages.
std::string moveName(S from, S to) { return std::string(rawValue(from)) + "->" + std::string(rawValue(to)); }

TEST(SessionState, RawValuesAreTheCaseNamesInOrder) {
    const std::vector<std::string> names = {
        "idle",        "discovering", "connecting", "securing",  "awaitingApproval", "paired",
        "negotiating", "ready",       "active",     "suspended", "reconnecting",     "failed",
    };
    const auto states = allCases<S>();
    ASSERT_EQ(states.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rawValue(states[i]), names[i]);
        EXPECT_EQ(fromRawValue<S>(names[i]), states[i]);
    }
    // Parsing is exact: case changes, trailing spaces, numbers and the empty string are all
    // refused.
    for (const char* text : {"", "Idle", "IDLE", "idle ", "awaitingapproval", "unknown", "8"}) {
        EXPECT_FALSE(fromRawValue<S>(text)) << text;
    }
}

TEST(SessionStateMachine, AllowsExactlyTheMovesOfTheTable) {
    const std::map<S, std::vector<S>> table = {
        {S::idle, {S::discovering, S::connecting}},
        {S::discovering, {S::connecting, S::idle, S::failed}},
        {S::connecting, {S::securing, S::failed, S::idle}},
        {S::securing, {S::awaitingApproval, S::paired, S::failed, S::idle}},
        {S::awaitingApproval, {S::paired, S::failed, S::idle}},
        {S::paired, {S::negotiating, S::reconnecting, S::failed, S::idle}},
        {S::negotiating, {S::ready, S::failed, S::idle}},
        {S::ready, {S::active, S::negotiating, S::suspended, S::failed, S::idle}},
        {S::active, {S::ready, S::suspended, S::negotiating, S::failed, S::idle}},
        {S::suspended, {S::active, S::ready, S::reconnecting, S::failed, S::idle}},
        {S::reconnecting, {S::connecting, S::failed, S::idle}},
        {S::failed, {S::idle, S::discovering, S::connecting}},
    };
    // All 144 ordered pairs of the 12 states are checked, so unlisted pairs, including staying put
    // such as idle->idle, must be refused.
    for (auto from : allCases<S>()) {
        const auto& targets = table.at(from);
        for (auto to : allCases<S>()) {
            const bool listed = std::find(targets.begin(), targets.end(), to) != targets.end();
            EXPECT_EQ(SessionStateMachine::canTransition(from, to), listed) << moveName(from, to);
        }
    }
}

TEST(SessionStateMachine, ReturnsEffectsInOrder) {
    struct Case {
        S from, to;
        Effects effects;
    };
    // Effects keep the order releaseAll, stopHeartbeat, clearQueues, closeConnection. Leaving
    // active for ready only releases and stops the heartbeat. Going to suspended or negotiating
    // also clears queues, and going to idle or failed also closes.
    const std::vector<Case> cases = {
        {S::active, S::idle, {E::releaseAll, E::stopHeartbeat, E::clearQueues, E::closeConnection}},
        {S::active, S::failed, {E::releaseAll, E::stopHeartbeat, E::clearQueues, E::closeConnection}},
        {S::active, S::negotiating, {E::releaseAll, E::stopHeartbeat, E::clearQueues}},
        {S::active, S::suspended, {E::releaseAll, E::stopHeartbeat, E::clearQueues}},
        {S::active, S::ready, {E::releaseAll, E::stopHeartbeat}},
        {S::paired, S::reconnecting, {E::clearQueues, E::closeConnection}},
        {S::suspended, S::reconnecting, {E::clearQueues, E::closeConnection}},
        {S::connecting, S::idle, {E::clearQueues, E::closeConnection}},
        {S::discovering, S::failed, {E::clearQueues, E::closeConnection}},
        {S::paired, S::negotiating, {E::clearQueues}},
        {S::ready, S::suspended, {E::clearQueues}},
        {S::ready, S::active, {E::startHeartbeat}},
        {S::suspended, S::active, {E::startHeartbeat}},
        {S::securing, S::paired, {}},
        {S::failed, S::connecting, {}},
        {S::idle, S::discovering, {}},
        {S::suspended, S::ready, {}},
    };
    for (const auto& c : cases) {
        auto machine = machineIn(c.from);
        EXPECT_EQ(machine.transition(c.to), c.effects) << moveName(c.from, c.to);
        EXPECT_EQ(machine.state(), c.to);
    }
}

// Over every allowed move: the heartbeat runs exactly while active, and every way into
// idle, reconnecting or failed closes the connection.
TEST(SessionStateMachine, EveryAllowedMoveKeepsTheHeartbeatAndConnectionRules) {
    // Every allowed move is replayed from a fresh machine, so each effect rule is checked against
    // the whole table.
    for (auto from : allCases<S>()) {
        for (auto to : allCases<S>()) {
            if (!SessionStateMachine::canTransition(from, to)) continue;
            auto machine = machineIn(from);
            const auto effects = machine.transition(to);
            const bool leavesActive = from == S::active;
            const bool closes = to == S::idle || to == S::reconnecting || to == S::failed;
            EXPECT_EQ(contains(effects, E::startHeartbeat), to == S::active) << moveName(from, to);
            EXPECT_EQ(contains(effects, E::stopHeartbeat), leavesActive) << moveName(from, to);
            EXPECT_EQ(contains(effects, E::releaseAll), leavesActive) << moveName(from, to);
            EXPECT_EQ(contains(effects, E::closeConnection), closes) << moveName(from, to);
        }
    }
}

TEST(SessionStateMachine, RefusedMoveThrowsBothStatesAndChangesNothing) {
    for (auto from : allCases<S>()) {
        for (auto to : allCases<S>()) {
            if (SessionStateMachine::canTransition(from, to)) continue;
            auto machine = machineIn(from);
            try {
                machine.transition(to);
                ADD_FAILURE() << "accepted " << moveName(from, to);
            } catch (const InvalidTransition& refused) {
                EXPECT_EQ(refused, InvalidTransition(from, to));
                EXPECT_EQ(refused.what(), "invalid_transition:" + moveName(from, to));
            }
            // Comparing with a freshly built machine in the same state shows a refused move leaves
            // no trace.
            EXPECT_EQ(machine, machineIn(from)) << moveName(from, to);
        }
    }
    // Equality of InvalidTransition depends on which state is from and which is to.
    EXPECT_NE(InvalidTransition(S::idle, S::active), InvalidTransition(S::active, S::idle));
}

TEST(SessionStateMachine, ResetLeavesAnyStateForIdle) {
    for (auto from : allCases<S>()) {
        auto machine = machineIn(from);
        // From active, reset first releases and stops the heartbeat; from any other state, idle
        // included, it only clears queues and closes.
        const Effects expected = from == S::active
                                     ? Effects{E::releaseAll, E::stopHeartbeat, E::clearQueues, E::closeConnection}
                                     : Effects{E::clearQueues, E::closeConnection};
        EXPECT_EQ(machine.reset(), expected) << rawValue(from);
        // After reset the machine equals a default-constructed one.
        EXPECT_EQ(machine, SessionStateMachine());
    }
}

} // namespace
} // namespace quillsway
