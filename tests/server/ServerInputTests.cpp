/*
 * Drives the server through a test harness and checks what reaches the input injector: pointer
 * moves under absolute and relative mapping, buttons, scroll and modifiers, and the releases that
 * must follow any exit from the active state. Each test brings a tablet to a session with
 * activeSession or sessionIn and delivers protocol messages. It then compares the injector's
 * recorded calls, the session state, diagnostics counters and the replies on the test peer. Tables
 * of cases run in loops, with a fresh harness per case wherever one case's held input or session
 * state must not leak into the next.
 */
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

class ServerInputTest : public ::testing::Test {
public:
    ServerHarness h;
};

// Builds a sample that carries only deltas and no absolute coordinates, as a relative mapping
// reads it.
PointerSample delta(ContactPhase phase, double dx, double dy) {
    return sample(phase, std::nullopt, std::nullopt, dx, dy);
}

// Every way out of `active`, with a button and a modifier held when it happens.
TEST_F(ServerInputTest, EveryWayOutOfActiveReleasesAllHeldInput) {
    // One way out of the active state: the label shown by SCOPED_TRACE, and the action that
    // performs it on the harness and the tablet's peer.
    struct Exit {
        const char* name;
        std::function<void(ServerHarness&, TestPeer&)> leave;
    };
    const std::vector<Exit> exits = {
        {"pause", [](ServerHarness& t, TestPeer&) { t.coordinator->pause("user"); }},
        {"watchdog",
         [](ServerHarness& t, TestPeer&) {
             // Nothing arrives for 2001 ms, one more than the 2000 ms the watchdog tests leave
             // active, so the watchdog pauses the session once the loop runs.
             t.clock->advance(2001);
             t.runUntil([&] { return t.state() != SessionState::active; });
         }},
        {"rate limit",
         [](ServerHarness& t, TestPeer& peer) {
             // Five batches of 500 send 2500 samples, more than the 2000 the rate limit test lets
             // pass, so the limit trips during the fifth.
             for (int i = 0; i < 5; ++i) {
                 t.deliver(peer,
                           PointerBatch{1, std::vector<PointerSample>(500, sample(ContactPhase::moved, 0.1, 0.1))});
             }
         }},
        {"lost permission",
         [](ServerHarness& t, TestPeer&) {
             // Both the permission notice and the new mapping read this flag, so clearing it first
             // makes each of them find injection refused.
             t.permitted = false;
             t.coordinator->injectionPermissionChanged();
         }},
        {"display change", [](ServerHarness& t, TestPeer&) { t.coordinator->displaysChanged(); }},
        {"new mapping without permission",
         [](ServerHarness& t, TestPeer& peer) {
             t.permitted = false;
             t.deliver(peer, absoluteMapping(2));
         }},
        {"peer stop", [](ServerHarness& t, TestPeer& peer) { t.deliver(peer, SessionStop{"bye"}); }},
        {"owner stop", [](ServerHarness& t, TestPeer&) { t.coordinator->stopSession("user"); }},
        {"peer pause", [](ServerHarness& t, TestPeer& peer) { t.deliver(peer, SessionPause{"bye"}); }},
        {"disconnect", [](ServerHarness& t, TestPeer&) { t.coordinator->disconnect("user"); }},
        {"emergency stop", [](ServerHarness& t, TestPeer&) { t.coordinator->emergencyStop(); }},
        {"connection lost",
         [](ServerHarness& t, TestPeer&) {
             t.coordinator->handleConnectionEvent({FramedConnection::Event::Cancelled{}});
         }},
        {"protocol failure", [](ServerHarness& t, TestPeer& peer) { t.deliverBytes(peer, bytesOf("[]")); }},
    };
    for (const auto& exit : exits) {
        SCOPED_TRACE(exit.name);
        // A fresh harness per exit, so each exit starts from an empty injector and its own
        // session.
        ServerHarness t;
        auto peer = t.activeSession();
        t.deliver(*peer, ButtonEvent{MouseButton::left, ButtonAction::down, 1});
        t.deliver(*peer, ModifierEvent{ModifierKey::shift, ButtonAction::down});
        // Confirms that the left button and shift really are held, so the release check below has
        // something to release.
        ASSERT_EQ(t.injector->heldButtons().size(), 1u);
        ASSERT_EQ(t.injector->heldModifiers().size(), 1u);
        // Only the calls the exit itself makes are kept for the checks below.
        t.injector->clearCalls();

        exit.leave(t, *peer);
        EXPECT_NE(t.state(), SessionState::active);
        EXPECT_TRUE(t.holdsNothing());
        const auto calls = t.injector->calls();
        ASSERT_FALSE(calls.empty());
        // The release must be the injector's last call, so nothing the exit does afterwards
        // presses input again.
        EXPECT_EQ(calls.back(), Call(Call::ReleaseAll{}));

        // Input arriving after the exit does nothing.
        t.injector->clearCalls();
        // A closed peer cannot send, and in idle there is no session to refuse input, so late
        // input is tried only while both remain.
        if (!peer->closed() && t.state() != SessionState::idle) {
            t.deliver(*peer, ButtonEvent{MouseButton::right, ButtonAction::down, 1});
            EXPECT_TRUE(t.injector->calls().empty());
        }
    }
}

// The steps share one session and run in order, so each starts where the previous step left the
// pointer.
TEST_F(ServerInputTest, RelativeMovesFollowThePhaseAndStopAtTheDisplayEdge) {
    // Starts 5 points left of the right edge of the 1920-wide main display, as the 0.5 to 960
    // scaling in the absolute tests shows.
    h.injector->move({1915, 540});
    auto peer = h.activeSession(relativeMapping());
    h.injector->clearCalls();
    struct Step {
        const char* name;
        std::vector<PointerSample> samples;
        std::vector<Call> moves;
    };
    // From 1915: ended and cancelled do not move; hover -5 gives 1910; +50 would give 1960, so the
    // pointer stops just inside the edge; a further +50 makes no call at all; a sample with only
    // absolute coordinates carries no delta and is ignored.
    const std::vector<Step> steps = {
        {"ended does not move", {delta(ContactPhase::ended, -5, 0), delta(ContactPhase::cancelled, -5, 0)}, {}},
        {"hover moves", {delta(ContactPhase::hover, -5, 0)}, {Call::Move{{1910, 540}}}},
        {"right edge", {delta(ContactPhase::moved, 50, 0)}, {Call::Move{{1919.9990234375, 540}}}},
        {"beyond the edge calls nothing", {delta(ContactPhase::moved, 50, 0)}, {}},
        {"absolute coordinates are not deltas", {sample(ContactPhase::moved, 0.5, 0.5)}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        h.injector->clearCalls();
        h.deliver(*peer, PointerBatch{1, step.samples});
        EXPECT_EQ(h.injector->calls(), step.moves);
    }
}

TEST_F(ServerInputTest, AbsoluteSamplesWithoutCoordinatesAreSkippedAndTheRestOfTheBatchMoves) {
    auto peer = h.activeSession();
    h.deliver(*peer, PointerBatch{1,
                                  {sample(ContactPhase::moved, std::nullopt, 0.5), delta(ContactPhase::moved, 3, 3),
                                   sample(ContactPhase::moved, 0.25, 0.25), sample(ContactPhase::moved, 1.5, -0.5)}});
    // The sample missing x and the delta-only sample are skipped; 0.25, 0.25 scales to 480, 270 on
    // 1920 by 1080; 1.5, -0.5 is clamped to the right edge and the top.
    EXPECT_EQ(h.injector->calls(), (std::vector<Call>{Call::Move{{480, 270}}, Call::Move{{1919.9990234375, 0}}}));
}

TEST_F(ServerInputTest, StaleMappingVersionIsRejectedAndTheSessionContinues) {
    auto peer = h.activeSession(absoluteMapping(3));
    const auto seen = peer->received.size();
    const auto rejected = h.diagnostics->snapshot().rejectedFrames;
    // Version 2 is older than the mapping version 3 the session was started with.
    h.deliver(*peer, PointerBatch{2, {sample(ContactPhase::moved, 0.5, 0.5)}});
    ASSERT_TRUE(h.awaitMessage<ErrorMessage>(*peer, seen));
    EXPECT_EQ(peer->messages(seen),
              (std::vector<Message>{ErrorMessage::from(ProtocolError::unknownMappingVersion(2))}));
    EXPECT_EQ(peer->messages(seen).front().get<ErrorMessage>()->code, "mapping_version");
    // The stale batch counts as one rejected frame, yet it injects nothing and the session stays
    // active.
    EXPECT_EQ(h.diagnostics->snapshot().rejectedFrames, rejected + 1);
    EXPECT_TRUE(h.injector->calls().empty());
    EXPECT_EQ(h.state(), SessionState::active);
}

TEST_F(ServerInputTest, RateLimitCountsSamplesAndPausesWhenTheBucketIsEmpty) {
    auto peer = h.activeSession();
    const auto rejected = h.diagnostics->snapshot().rejectedFrames;
    // Four batches of 500 use 2000 samples, and all of them pass.
    for (int i = 0; i < 4; ++i) {
        std::vector<PointerSample> samples(500, sample(ContactPhase::moved, 0.5, 0.5));
        // Only the first sample of each batch differs from the centre, so each batch makes two
        // moves and the repeated centre points add no calls.
        samples[0].x = 0.1 * (i + 1);
        h.deliver(*peer, PointerBatch{1, samples});
    }
    EXPECT_EQ(h.injector->calls().size(), 8u); // each batch: to its first point, then back to the centre
    EXPECT_EQ(h.state(), SessionState::active);
    const auto seen = peer->received.size();
    // One more sample is too many: the reply is an error followed by a pause, and the frame counts
    // as rejected.
    h.deliver(*peer, PointerBatch{1, {sample(ContactPhase::moved, 0.9, 0.9)}});
    ASSERT_TRUE(h.awaitMessage<SessionPause>(*peer, seen));
    EXPECT_EQ(peer->messages(seen),
              (std::vector<Message>{ErrorMessage::from(ProtocolError::rateLimited()), SessionPause{"rate_limited"}}));
    EXPECT_EQ(h.diagnostics->snapshot().rejectedFrames, rejected + 1);
    EXPECT_EQ(h.state(), SessionState::suspended);
    EXPECT_EQ(h.notices().back(), "rate_limited");

    // Resuming refills the bucket.
    h.coordinator->resume();
    h.injector->clearCalls();
    h.deliver(*peer, PointerBatch{1, std::vector<PointerSample>(500, sample(ContactPhase::moved, 0.9, 0.9))});
    // After resume a full batch passes again; every sample sits at 0.9, 0.9, which scales to 1728,
    // 972, so the batch makes one move.
    EXPECT_EQ(h.injector->calls(), (std::vector<Call>{Call::Move{{1728, 972}}}));
}

TEST_F(ServerInputTest, ButtonsScrollAndModifiersActOnlyWhileActiveAtThePointer) {
    auto peer = h.activeSession();
    h.deliver(*peer, PointerBatch{1, {sample(ContactPhase::moved, 0.25, 0.5)}});
    h.deliver(*peer, ButtonEvent{MouseButton::left, ButtonAction::down, 2});
    h.deliver(*peer, ButtonEvent{MouseButton::left, ButtonAction::up, 2});
    h.deliver(*peer, ScrollEvent{-3, 12.5, "points"});
    h.deliver(*peer, ModifierEvent{ModifierKey::option, ButtonAction::down});
    h.deliver(*peer, ReleaseAll{});
    // 0.25, 0.5 scales to 480, 540; the button and scroll calls carry that pointer position, while
    // the modifier call carries none.
    const Point at{480, 540};
    EXPECT_EQ(h.injector->calls(),
              (std::vector<Call>{Call::Move{at}, Call::Button{MouseButton::left, ButtonAction::down, 2, at},
                                 Call::Button{MouseButton::left, ButtonAction::up, 2, at}, Call::Scroll{-3, 12.5, at},
                                 Call::Modifier{ModifierKey::option, ButtonAction::down}, Call::ReleaseAll{}}));
}

// Outside `active` input is dropped without a reply; only a release acts everywhere.
TEST_F(ServerInputTest, InputOutsideActiveIsDroppedButReleaseAllActs) {
    using S = SessionState;
    for (const auto state : {S::securing, S::negotiating, S::ready, S::suspended}) {
        SCOPED_TRACE(rawValue(state));
        ServerHarness t;
        auto peer = t.sessionIn(state);
        t.injector->clearCalls();
        const auto seen = peer->received.size();
        // The peer holds a session ID only in the states that issued one.
        const auto session = peer->adoptedSession();
        const std::vector<Message> input = {ButtonEvent{MouseButton::left, ButtonAction::down, 1},
                                            ScrollEvent{1, 1, "points"},
                                            ModifierEvent{ModifierKey::control, ButtonAction::down},
                                            PointerBatch{1, {sample(ContactPhase::moved, 0.75, 0.5)}}};
        // Without a session ID the server answers input with a missing session error, as the frame
        // pipeline test shows, and this test expects no reply at all.
        if (session) {
            for (const auto& message : input) t.deliver(*peer, message);
        }
        t.deliver(*peer, ReleaseAll{});
        // Lets pending work run, so that a late reply or injector call would show up before the
        // checks.
        t.settle();
        EXPECT_EQ(t.injector->calls(), (std::vector<Call>{Call::ReleaseAll{}}));
        EXPECT_EQ(peer->received.size(), seen); // dropped without a reply
        EXPECT_EQ(t.state(), state);
    }
}

TEST_F(ServerInputTest, EmergencyStopEndsEverythingAndWorksWithoutASession) {
    // Even with no session, emergency stop reports no peer, idle and its own notice.
    h.coordinator->emergencyStop();
    EXPECT_EQ(h.events, (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::idle),
                                            notice(SessionNotice::Code::emergencyStop)}));

    auto peer = h.activeSession();
    // A held middle button that the stop must release.
    h.deliver(*peer, ButtonEvent{MouseButton::middle, ButtonAction::down, 1});
    const auto before = h.events.size();
    h.coordinator->emergencyStop();
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::idle),
                                                         notice(SessionNotice::Code::emergencyStop)}));
    EXPECT_TRUE(h.holdsNothing());
    ASSERT_TRUE(h.runUntil([&] { return peer->closed(); }));
    // Before the close the tablet is told why, with a stop naming the emergency.
    EXPECT_EQ(peer->all<SessionStop>(), (std::vector<SessionStop>{{"emergency_stop"}}));
}

} // namespace
