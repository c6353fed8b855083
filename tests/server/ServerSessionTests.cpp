/*
 * Checks the server's session life cycle over real local connections: intake and handshake, the
 * hello exchange, mapping negotiation, session start, pause, resume and stop, and the ways a
 * session ends. The coordinator keeps one session at a time; a further connection is refused with
 * a busy error while the session is live, and replaces the session when it is suspended. Checks
 * read the harness's event log, the frames each test peer received along with their sequence
 * numbers and session IDs, the diagnostics snapshot and the injector's calls. The watchdog tests
 * advance the harness clock, while the configured timeouts and the close grace run in real time.
 */
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

constexpr auto grace = std::chrono::milliseconds(250); // below the 300 ms grace, for timer slack

class ServerSessionTest : public ::testing::Test {
public:
    ServerHarness h;
};

TEST_F(ServerSessionTest, PairedTabletRunsFromIntakeToInjectedMovesInBothPointerModes) {
    struct Case {
        const char* name;
        MappingConfig mapping;
        std::vector<PointerSample> samples;
        std::vector<Call> moves;
    };
    const std::vector<Case> cases = {
        {"absolute",
         absoluteMapping(),
         {sample(ContactPhase::began, 0.5, 0.5), sample(ContactPhase::moved, 0.5, 0.5),
          sample(ContactPhase::moved, 0.75, 0.5)},
         {Call::Move{{960, 540}}, Call::Move{{1440, 540}}}},
        {"relative",
         relativeMapping(),
         {sample(ContactPhase::began, std::nullopt, std::nullopt, 10, 0),
          sample(ContactPhase::moved, std::nullopt, std::nullopt, 10, 0),
          sample(ContactPhase::moved, std::nullopt, std::nullopt, 10, 0)},
         {Call::Move{{110, 100}}, Call::Move{{120, 100}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is reused across cases, so the events are cleared and the pointer set to
        // 100, 100; the disconnect at the end of each case frees the slot.
        h.events.clear();
        h.injector->move({100, 100});
        h.injector->clearCalls();
        auto peer = h.connectPaired();
        // Connecting alone resets the mapping and peer and moves to securing; nothing is sent
        // before the tablet's hello.
        EXPECT_EQ(h.events,
                  (std::vector<Event>{mappingChanged(std::nullopt), peerChanged(std::nullopt),
                                      stateChanged(SessionState::connecting), stateChanged(SessionState::securing)}));
        EXPECT_TRUE(peer->received.empty());

        const auto intake = h.events.size();
        peer->send(ServerHarness::hello());
        ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer));
        const Coordinator::Peer expectedPeer{tabletID, "Pad", "iPadOS", ServerHarness::hello().capabilities, false};
        EXPECT_EQ(h.eventsSince(intake),
                  (std::vector<Event>{peerChanged(expectedPeer), stateChanged(SessionState::paired),
                                      stateChanged(SessionState::negotiating)}));
        // The reply to the hello is exactly the computer's hello followed by the display list.
        ASSERT_EQ(peer->received.size(), 2u);
        const auto& computerHello = peer->received[0];
        // Numbering starts at 1 on each connection, and the computer's hello already carries the
        // new session ID.
        EXPECT_EQ(computerHello.sequence, 1u);
        EXPECT_EQ(computerHello.sessionID, h.coordinator->sessionID());
        ASSERT_TRUE(computerHello.sessionID);
        const auto* greeting = computerHello.message.get<Hello>();
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->deviceID, computerID);
        EXPECT_EQ(greeting->deviceName, "Desk");
        EXPECT_EQ(greeting->appVersion, "1.2");
        ASSERT_TRUE(greeting->capabilities.injection);
        EXPECT_EQ(*greeting->capabilities.injection, (InjectionCapabilities{true, "none", 2}));
        EXPECT_EQ(greeting->capabilities.transport, (TransportCapabilities{65536, 8, 500, 2000}));
        // The first display list carries geometry version 1.
        EXPECT_EQ(peer->received[1].message, Message(DisplayList{h.displays, 1}));
        // A paired tablet's hello records when the device was last seen.
        EXPECT_TRUE(h.store->device(tabletID)->lastSeen);
        EXPECT_EQ(h.diagnostics->snapshot().peerName, "Pad");

        peer->send(c.mapping);
        ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer));
        // Mapping version 1 is acked as accepted, with no reason given.
        EXPECT_EQ(peer->all<MappingAck>(), (std::vector<MappingAck>{{1, true, std::nullopt}}));
        EXPECT_EQ(h.state(), SessionState::ready);
        peer->send(SessionStart{});
        ASSERT_TRUE(h.awaitMessage<SessionStart>(*peer));
        EXPECT_EQ(h.state(), SessionState::active);
        EXPECT_EQ(h.diagnostics->snapshot().state, SessionState::active);

        h.deliver(*peer, PointerBatch{1, c.samples});
        // Absolute: 0.5, 0.5 gives 960, 540, the repeated point adds no call, and 0.75 gives 1440.
        // Relative: from 100, 100 the began sample's delta moves nothing and each moved sample
        // adds 10, giving 110 and then 120.
        EXPECT_EQ(h.injector->calls(), c.moves);
        // At least one batch timing was recorded for the p95 figure.
        EXPECT_TRUE(h.diagnostics->snapshot().p95ProcessingMs);
        h.coordinator->disconnect("user");
    }
}

TEST_F(ServerSessionTest, SecondConnectionWhileLiveGetsOneBusyErrorAndIsClosedAfterTheGrace) {
    auto first = h.connectPaired();
    first->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*first));
    const auto before = h.events.size();

    auto second = h.connectPaired(otherTabletID, otherTabletKey);
    // The first connection is accepted and the second is refused while the session is live.
    EXPECT_EQ(h.accepted, (std::vector<bool>{true, false}));
    // The refusal raises a busy notice but no peer or state event.
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{notice(SessionNotice::Code::busyRejected)}));
    ASSERT_TRUE(h.runUntil([&] { return second->closed(); }));
    ASSERT_TRUE(second->firstReceivedAt);
    // The close comes at least the grace after the busy error arrived, so the error is not cut
    // off.
    EXPECT_GE(*second->closedAt - *second->firstReceivedAt, grace);
    ASSERT_EQ(second->received.size(), 1u);
    const auto& busy = second->received[0];
    EXPECT_EQ(busy.sequence, 1u);
    // Busy is the refused connection's first frame, number 1, and it belongs to no session.
    EXPECT_FALSE(busy.sessionID);
    EXPECT_EQ(busy.message, Message(ErrorMessage{"busy", "busy"}));

    EXPECT_EQ(h.state(), SessionState::negotiating);
    EXPECT_FALSE(first->closed());
    h.deliver(*first, Ping{42});
    ASSERT_TRUE(h.awaitMessage<Pong>(*first));
    EXPECT_EQ(first->all<Pong>(), (std::vector<Pong>{{42}}));
    // Three frames: the first connection's hello, display list and pong; the busy error on the
    // refused connection is not in this count.
    EXPECT_EQ(h.diagnostics->snapshot().framesSent, 3);
}

TEST_F(ServerSessionTest, ConnectionWhileSuspendedReplacesTheSessionAndStartsAgainAtSequenceOne) {
    auto old = h.activeSession();
    h.coordinator->pause("user");
    ASSERT_EQ(h.state(), SessionState::suspended);
    const auto before = h.events.size();

    // The suspended session gives way: the other tablet is accepted, and the intake events start
    // over as for a first connection.
    auto replacement = h.connectPaired(otherTabletID, otherTabletKey);
    EXPECT_EQ(h.accepted, (std::vector<bool>{true, true}));
    EXPECT_EQ(h.eventsSince(before),
              (std::vector<Event>{mappingChanged(std::nullopt), peerChanged(std::nullopt),
                                  stateChanged(SessionState::connecting), stateChanged(SessionState::securing)}));
    ASSERT_TRUE(h.runUntil([&] { return old->closed(); }));
    h.settle();
    EXPECT_EQ(h.state(), SessionState::securing);

    h.deliver(*replacement, Ping{7});
    ASSERT_TRUE(h.awaitMessage<Pong>(*replacement));
    // The replacement's numbering starts at 1, and it has no session ID because it has sent no
    // hello.
    EXPECT_EQ(replacement->received.at(0).sequence, 1u);
    EXPECT_FALSE(replacement->received.at(0).sessionID);
}

// Nothing a stranger without a key sends reaches the session: neither a live one nor a
// paused one, which a key we hold would replace.
TEST_F(ServerSessionTest, KeylessConnectionsNeverTouchALiveOrPausedSession) {
    auto peer = h.activeSession();
    // A second loopback address sets the strangers' raw sockets apart from the session's tablet.
    const auto stranger = asio::ip::make_address("127.0.0.2");
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "suspended" : "active");
        if (paused) h.coordinator->pause("user");
        const auto state = h.state();
        const auto before = h.events.size();
        const auto failedBefore = h.diagnostics->snapshot().failedHandshakes;

        // The sockets are held in a vector so they stay open while the loop runs.
        std::vector<asio::ip::tcp::socket> sockets;
        for (const std::string& sent :
             std::vector<std::string>{"", "", "GET / HTTP/1.1\r\n\r\n", std::string(64, 0x16)}) {
            auto& socket = sockets.emplace_back(h.io);
            socket.open(asio::ip::tcp::v4());
            socket.bind({stranger, 0});
            socket.connect({asio::ip::make_address("127.0.0.1"), h.port});
            if (!sent.empty()) asio::write(socket, asio::buffer(sent));
        }
        // A TLS peer using an identity and key this harness never registered, so its handshake
        // fails.
        TestPeer unknownKey(h.io, h.endpoint(), {DeviceKey::deviceIdentity(otherTabletID), otherTabletKey});
        // Waits until that peer is closed and at least two more failed handshakes have been
        // counted.
        ASSERT_TRUE(h.runUntil(
            [&] { return unknownKey.closed() && h.diagnostics->snapshot().failedHandshakes >= failedBefore + 2; }));

        EXPECT_FALSE(unknownKey.ready);
        // No event, the same state, and the session's own peer still gets its pong.
        EXPECT_EQ(h.eventsSince(before), std::vector<Event>{});
        EXPECT_EQ(h.state(), state);
        h.deliver(*peer, Ping{41});
        EXPECT_TRUE(h.awaitMessage<Pong>(*peer));
        EXPECT_FALSE(peer->closed());
    }
}

// Each row reaches a stage, sends one frame and names the error reply and what follows.
TEST_F(ServerSessionTest, FramePipelineFailuresAreRejectedAnsweredAndFailOrPauseByKind) {
    // How far each row gets before its frame: securing right after connecting, negotiating after
    // the hello, ready after the mapping, active after the start.
    enum class Stage { securing, negotiating, ready, active };
    // One failure: the frame to send, the expected first reply, the state afterwards, the notice
    // texts and how many rejected frames diagnostics add.
    struct Row {
        const char* name;
        Stage stage;
        std::function<void(TestPeer&)> send;
        ErrorMessage reply;
        SessionState after;
        std::vector<std::string> notices;
        std::int64_t rejected;
    };
    // Sends raw bytes, bypassing the envelope encoder.
    const auto raw = [](std::string text) { return [text](TestPeer& peer) { peer.sendBytes(bytesOf(text)); }; };
    // Sends a valid envelope that carries another session ID.
    const auto wrongSession = [](Message message) {
        return [message](TestPeer& peer) { peer.sendEnvelope(message, otherTabletID); };
    };
    // Sends a well-formed message through the peer's normal encoder.
    const auto message = [](Message m) { return [m](TestPeer& peer) { peer.send(m); }; };
    // Bad JSON, another major version and a repeated sequence end the session; a wrong session
    // pauses it only while active; the last five rows get an error reply yet add no rejected
    // frame.
    const std::vector<Row> rows = {
        {"not JSON",
         Stage::negotiating,
         raw("{nope"),
         ErrorMessage::from(ProtocolError::invalidJSON()),
         SessionState::idle,
         {"failed:invalid_json"},
         1},
        {"other major",
         Stage::active,
         raw(R"({"protocolMajor":2,"protocolMinor":0,"sequence":9,"senderMonotonicNs":0,"type":"ping","payload":{"nonce":1}})"),
         ErrorMessage::from(ProtocolError::unsupportedMajorVersion(2)),
         SessionState::idle,
         {"failed:unsupported_major"},
         1},
        {"repeated sequence",
         Stage::ready,
         [](TestPeer& peer) {
             // peer.sequence holds the last number used, so the ping reuses it: at ready the hello
             // was 1 and the mapping 2, so the ping repeats 2 and the error names 2 and 2.
             peer.sequence -= 1;
             peer.send(Ping{1});
         },
         ErrorMessage::from(ProtocolError::sequenceOutOfOrder(2, 2)),
         SessionState::idle,
         {"failed:sequence"},
         1},
        {"wrong session while active",
         Stage::active,
         wrongSession(ButtonEvent{MouseButton::left, ButtonAction::down, 1}),
         ErrorMessage::from(ProtocolError::sessionMismatch()),
         SessionState::suspended,
         {"session_mismatch"},
         1},
        {"wrong session while ready",
         Stage::ready,
         wrongSession(ButtonEvent{MouseButton::left, ButtonAction::down, 1}),
         ErrorMessage::from(ProtocolError::sessionMismatch()),
         SessionState::ready,
         {},
         1},
        {"input before a session",
         Stage::securing,
         wrongSession(ScrollEvent{1, 1, "points"}),
         ErrorMessage::from(ProtocolError::missingSession()),
         SessionState::securing,
         {},
         1},
        {"empty batch",
         Stage::active,
         message(PointerBatch{1, {}}),
         ErrorMessage::from(ProtocolError::invalidPayload("sample count")),
         SessionState::active,
         {},
         1},
        {"click count 4",
         Stage::active,
         message(ButtonEvent{MouseButton::left, ButtonAction::down, 4}),
         ErrorMessage::from(ProtocolError::invalidPayload("clickCount")),
         SessionState::active,
         {},
         1},
        {"unknown type",
         Stage::ready,
         raw(R"({"protocolMajor":1,"protocolMinor":0,"sequence":9,"senderMonotonicNs":0,"type":"teleport","payload":{}})"),
         ErrorMessage::from(ProtocolError::unknownMessageType("teleport")),
         SessionState::ready,
         {},
         0},
        {"pong",
         Stage::securing,
         message(Pong{3}),
         ErrorMessage::from(ProtocolError::invalidPayload("unexpected pong")),
         SessionState::securing,
         {},
         0},
        {"mapping ack",
         Stage::ready,
         message(MappingAck{1, true, std::nullopt}),
         ErrorMessage::from(ProtocolError::invalidPayload("unexpected mappingAck")),
         SessionState::ready,
         {},
         0},
        {"second hello",
         Stage::negotiating,
         message(ServerHarness::hello()),
         ErrorMessage::from(ProtocolError::invalidPayload("hello state")),
         SessionState::negotiating,
         {},
         0},
        {"start while negotiating",
         Stage::negotiating,
         message(SessionStart{}),
         ErrorMessage::from(ProtocolError::invalidPayload("sessionStart state")),
         SessionState::negotiating,
         {},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        auto peer = t.connectPaired();
        // Builds the row's stage step by step, waiting for each reply so the frame under test
        // arrives last.
        if (row.stage != Stage::securing) {
            peer->send(ServerHarness::hello());
            ASSERT_TRUE(t.awaitMessage<DisplayList>(*peer));
        }
        if (row.stage == Stage::ready || row.stage == Stage::active) {
            peer->send(absoluteMapping());
            ASSERT_TRUE(t.awaitMessage<MappingAck>(*peer));
        }
        if (row.stage == Stage::active) {
            peer->send(SessionStart{});
            ASSERT_TRUE(t.awaitMessage<SessionStart>(*peer));
        }
        const auto seen = peer->received.size();
        const auto before = t.events.size();
        const auto rejectedBefore = t.diagnostics->snapshot().rejectedFrames;
        row.send(*peer);
        ASSERT_TRUE(t.awaitMessage<ErrorMessage>(*peer, seen));
        // Waits for the close only when the row ends in idle; otherwise the condition holds at
        // once.
        t.runUntil([&] { return row.after != SessionState::idle || peer->closed(); });
        t.settle();
        EXPECT_EQ(peer->messages(seen).front(), Message(row.reply));
        EXPECT_EQ(t.state(), row.after);
        EXPECT_EQ(t.diagnostics->snapshot().rejectedFrames - rejectedBefore, row.rejected);
        std::vector<std::string> notices;
        // Keeps only the notice texts from the events the frame caused.
        for (const auto& event : t.eventsSince(before)) {
            if (const auto* n = std::get_if<Event::Notice>(&event.value)) notices.push_back(n->text());
        }
        EXPECT_EQ(notices, row.notices);
        if (row.after == SessionState::idle) {
            const auto tail = t.eventsSince(t.events.size() - 3);
            EXPECT_EQ(tail, (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::failed),
                                                stateChanged(SessionState::idle)}));
            EXPECT_TRUE(peer->closed());
        }
        if (row.after == SessionState::suspended) {
            EXPECT_EQ(peer->all<SessionPause>(), (std::vector<SessionPause>{{"session_mismatch"}}));
        }
        // Whatever the row, no button or modifier is left held.
        EXPECT_TRUE(t.holdsNothing());
    }
}

TEST_F(ServerSessionTest, PingIsAnsweredInEveryStateEvenBeforeTheHello) {
    using S = SessionState;
    for (const auto state : {S::securing, S::awaitingApproval, S::negotiating, S::ready, S::active, S::suspended}) {
        SCOPED_TRACE(rawValue(state));
        ServerHarness t;
        auto peer = t.sessionIn(state);
        const auto seen = peer->received.size();
        // The largest 64-bit nonce comes back unchanged, whatever the state.
        t.deliver(*peer, Ping{0xFFFFFFFFFFFFFFFFull});
        ASSERT_TRUE(t.awaitMessage<Pong>(*peer, seen));
        EXPECT_EQ(peer->messages(seen), (std::vector<Message>{Pong{0xFFFFFFFFFFFFFFFFull}}));
        EXPECT_EQ(t.state(), state);
    }
}

// The number of a refused input message is used up like any other: sending it again is
// out of sequence and ends the session.
TEST_F(ServerSessionTest, RefusedInputStillUsesUpItsSequenceNumber) {
    struct Row {
        const char* name;
        SessionState state;
        ProtocolError refusal;
    };
    const std::vector<Row> rows = {
        {"wrong session", SessionState::ready, ProtocolError::sessionMismatch()},
        {"before a session", SessionState::securing, ProtocolError::missingSession()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        auto peer = t.sessionIn(row.state);
        auto seen = peer->received.size();
        // The button carries another session ID, so it is refused with the row's error and the
        // state does not change.
        t.deliverEnvelope(*peer, ButtonEvent{MouseButton::left, ButtonAction::down, 1}, otherTabletID);
        ASSERT_TRUE(t.awaitMessage<ErrorMessage>(*peer, seen));
        EXPECT_EQ(peer->messages(seen), (std::vector<Message>{ErrorMessage::from(row.refusal)}));
        EXPECT_EQ(t.state(), row.state);

        // peer.sequence still holds the number the refused button used.
        const auto used = peer->sequence;
        seen = peer->received.size();
        // Reusing that number shows the refused frame was counted: the ping is out of sequence and
        // the session ends.
        peer->sequence = used - 1;
        peer->send(Ping{1});
        ASSERT_TRUE(t.runUntil([&] { return peer->received.size() > seen; }));
        ASSERT_TRUE(t.runUntil([&] { return peer->closed(); }));
        EXPECT_EQ(peer->messages(seen),
                  (std::vector<Message>{ErrorMessage::from(ProtocolError::sequenceOutOfOrder(used, used))}));
        EXPECT_EQ(t.notices().back(), "failed:sequence");
    }
}

TEST_F(ServerSessionTest, MessageThatCannotBeEncodedIsDroppedAndUsesOnlyItsSequenceNumber) {
    // A display with a NaN coordinate makes the display list impossible to encode.
    h.displays.push_back({3, "Broken", {std::nan(""), 0, 100, 100}, 1, false});
    auto peer = h.connectPaired();
    peer->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<Hello>(*peer));
    h.deliver(*peer, Ping{9});
    ASSERT_TRUE(h.awaitMessage<Pong>(*peer));
    ASSERT_EQ(peer->received.size(), 2u); // the display list could not be written
    // The hello took 1 and the display list that could not be written took 2, so the pong goes out
    // as 3.
    EXPECT_EQ(peer->received[1].sequence, 3u);
    EXPECT_EQ(h.state(), SessionState::negotiating);
    // Only the hello and the pong count as sent.
    EXPECT_EQ(h.diagnostics->snapshot().framesSent, 2);
}

TEST_F(ServerSessionTest, PeerMessagesPauseStopAndReportWithoutReplies) {
    auto peer = h.activeSession();
    const auto seen = peer->received.size();
    h.deliver(*peer, SessionPause{"backgrounded"});
    EXPECT_EQ(h.state(), SessionState::suspended);
    // An error from the tablet only raises a notice.
    h.deliver(*peer, ErrorMessage{"queue_full", "ignored"});
    h.deliver(*peer, SessionStop{"done"});
    // The tablet's stop returns to ready; the connection stays open.
    EXPECT_EQ(h.state(), SessionState::ready);
    h.deliver(*peer, SessionPause{"late"}); // only acts while active
    h.settle();
    EXPECT_EQ(h.state(), SessionState::ready);
    // None of the tablet's messages gets a reply.
    EXPECT_EQ(peer->received.size(), seen);
    const auto notices = h.notices();
    EXPECT_EQ(notices, (std::vector<std::string>{"peer_paused:backgrounded", "peer_error:queue_full"}));
}

TEST_F(ServerSessionTest, DisconnectStopsTheSessionReleasesInputAndClosesAfterTheGrace) {
    auto peer = h.activeSession();
    h.deliver(*peer, ModifierEvent{ModifierKey::command, ButtonAction::down});
    ASSERT_FALSE(h.holdsNothing());
    const auto before = h.events.size();
    h.coordinator->disconnect("user");
    const auto disconnectedAt = std::chrono::steady_clock::now();
    // An owner's disconnect reports no failure: just no peer, then idle.
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::idle)}));
    EXPECT_TRUE(h.holdsNothing());
    ASSERT_TRUE(h.runUntil([&] { return peer->closed(); }));
    // The stop must leave before the close, so the close waits at least the grace.
    EXPECT_GE(*peer->closedAt - disconnectedAt, grace);
    EXPECT_EQ(peer->all<SessionStop>(), (std::vector<SessionStop>{{"user"}}));
    h.settle();
    EXPECT_EQ(h.eventsSince(before).size(), 2u); // the closed connection's own end is not reported
}

// A tablet that says it stops and then drops the connection, as one does after pairing,
// ended the session as it meant to: the abrupt end is no failure to report.
TEST_F(ServerSessionTest, ConnectionLostAfterThePeersStopIsNoFailure) {
    auto peer = h.connectPaired();
    peer->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer));
    peer->send(SessionStop{"user"});
    h.settle();
    const auto before = h.events.size();
    // Unlike the same kind of event in the next test, this raises no connection failure notice;
    // the session still passes through failed to idle.
    h.coordinator->handleConnectionEvent({FramedConnection::Event::Failed{"Broken pipe"}});
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::failed),
                                                         stateChanged(SessionState::idle)}));
}

TEST_F(ServerSessionTest, LostConnectionEndsTheSessionAndLateEventsOfOldConnectionsChangeNothing) {
    auto peer = h.connectPaired();
    peer->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer));

    const auto before = h.events.size();
    h.coordinator->handleConnectionEvent({FramedConnection::Event::Failed{"reset by peer"}});
    // A failure of the current connection raises a notice with its reason before the session ends.
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{notice(SessionNotice::Code::connectionFailed, "reset by peer"),
                                                         peerChanged(std::nullopt), stateChanged(SessionState::failed),
                                                         stateChanged(SessionState::idle)}));
    // The dropped connection is no longer current: its own end is not reported again.
    peer.reset();
    h.settle();
    EXPECT_EQ(h.eventsSince(before).size(), 4u);

    auto next = h.connectPaired();
    const auto second = h.events.size();
    next.reset(); // an orderly close from the tablet
    ASSERT_TRUE(h.runUntil([&] { return h.state() == SessionState::idle; }));
    // A close from the tablet before any hello still ends in failed and idle, without a notice.
    EXPECT_EQ(h.eventsSince(second), (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::failed),
                                                         stateChanged(SessionState::idle)}));
}

// Every close lets the final message leave and cancels the connection after 300 ms.
TEST_F(ServerSessionTest, EveryCloseWaitsTheGraceSoTheLastMessageLeavesFirst) {
    using Peers = std::vector<std::unique_ptr<TestPeer>>;
    struct Row {
        const char* name;
        // Returns the peer whose close is being timed: the session's own peer for most rows, the
        // refused newcomer for busy.
        std::function<TestPeer&(ServerHarness&, Peers&)> close; // the session's peer is peers[0]
        // The final message that the closing peer must have received.
        std::optional<Message> last;
    };
    const std::vector<Row> rows = {
        {"disconnect",
         [](ServerHarness& t, Peers& peers) -> TestPeer& {
             t.coordinator->disconnect("user");
             return *peers[0];
         },
         SessionStop{"user"}},
        {"protocol failure",
         [](ServerHarness&, Peers& peers) -> TestPeer& {
             peers[0]->sendBytes(bytesOf("{nope"));
             return *peers[0];
         },
         ErrorMessage::from(ProtocolError::invalidJSON())},
        {"busy refusal",
         [](ServerHarness& t, Peers& peers) -> TestPeer& {
             peers.push_back(t.connectPaired(otherTabletID, otherTabletKey));
             return *peers.back();
         },
         ErrorMessage{"busy", "busy"}},
        {"replaced while suspended",
         [](ServerHarness& t, Peers& peers) -> TestPeer& {
             // Pausing sends the old peer its pause; the other tablet's connection then replaces
             // the session and the old one is closed.
             t.coordinator->pause("user");
             peers.push_back(t.connectPaired(otherTabletID, otherTabletKey));
             return *peers[0];
         },
         SessionPause{"user"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        Peers peers;
        peers.push_back(t.activeSession());
        // The time is taken before the close is set off, so the wait includes the whole grace.
        const auto start = std::chrono::steady_clock::now();
        auto& closing = row.close(t, peers);
        ASSERT_TRUE(t.runUntil([&] { return closing.closed(); }));
        const auto waited = *closing.closedAt - start;
        EXPECT_GE(waited, std::chrono::milliseconds(300));
        // The upper bound also fails a close held well beyond the grace.
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
        ASSERT_FALSE(closing.received.empty());
        EXPECT_EQ(closing.received.back().message, row.last);
    }
}

// A connection that does not come through the listener may still be handed over
// before its handshake: the coordinator starts it.
TEST_F(ServerSessionTest, UnstartedConnectionIsStartedAndTakenAtItsHandshake) {
    // Both tablets are registered so each can finish its handshake.
    h.store->registerDevice(tabletID, "Pad", tabletKey);
    h.store->registerDevice(otherTabletID, "Other", otherTabletKey);
    // The parameters are built as for the listener, but the connection is accepted here and handed
    // over by hand.
    const auto parameters = SecureTransport::listenerParameters(h.host.listenerKeys(std::nullopt), false);
    asio::ip::tcp::acceptor acceptor(h.io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto endpoint = *ConnectionFactory::endpoint("127.0.0.1", acceptor.local_endpoint().port());
    std::vector<bool> accepted;
    const auto connectUnstarted = [&](const Uuid& id, const Bytes& key) {
        // Each accepted socket is wrapped, handed to the coordinator, and its boolean answer
        // recorded.
        acceptor.async_accept([&](const asio::error_code& error, asio::ip::tcp::socket socket) {
            ASSERT_FALSE(error);
            accepted.push_back(
                h.coordinator->acceptConnection(FramedConnection::accepted(std::move(socket), parameters)));
        });
        const auto before = accepted.size();
        auto peer =
            std::make_unique<TestPeer>(h.io, endpoint, SecureTransport::PSK{DeviceKey::deviceIdentity(id), key});
        // Waits for both the tablet's side of the handshake and the coordinator's answer.
        EXPECT_TRUE(h.runUntil([&] { return peer->ready && accepted.size() > before; }));
        return peer;
    };

    auto first = connectUnstarted(tabletID, tabletKey);
    ASSERT_TRUE(h.runUntil([&] { return h.state() == SessionState::securing; }));
    // The handed-over connection produces the same intake events as one that came through the
    // listener.
    EXPECT_EQ(h.events,
              (std::vector<Event>{mappingChanged(std::nullopt), peerChanged(std::nullopt),
                                  stateChanged(SessionState::connecting), stateChanged(SessionState::securing)}));
    first->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*first));

    auto second = connectUnstarted(otherTabletID, otherTabletKey);
    // The second is refused because the first session is live, and gets only the busy error before
    // its close.
    EXPECT_EQ(accepted, (std::vector<bool>{true, false}));
    ASSERT_TRUE(h.runUntil([&] { return second->closed(); }));
    EXPECT_EQ(second->messages(), (std::vector<Message>{ErrorMessage{"busy", "busy"}}));
    EXPECT_EQ(h.state(), SessionState::negotiating);
}

TEST_F(ServerSessionTest, ConnectionWithoutAHelloBeforeItsDeadlineIsClosed) {
    // This harness gives a connection 100 ms to send its hello.
    ServerHarness t([](Coordinator::Configuration& c) { c.helloTimeoutMs = 100; });
    auto silent = t.connectPaired();
    const auto before = t.events.size();
    ASSERT_TRUE(t.runUntil([&] { return silent->closed(); }));
    // The deadline's failure notice comes first, then the usual end: no peer, failed, idle.
    EXPECT_EQ(t.eventsSince(before),
              (std::vector<Event>{failedNotice(SessionFailure::helloTimeout), peerChanged(std::nullopt),
                                  stateChanged(SessionState::failed), stateChanged(SessionState::idle)}));
    EXPECT_EQ(t.notices().back(), "failed:hello_timeout");
    EXPECT_TRUE(silent->received.empty());

    // A hello in time ends the deadline, also when it only leads to pairing.
    for (const bool paired : {true, false}) {
        SCOPED_TRACE(paired);
        auto peer = paired ? t.connectPaired() : t.connectForPairing();
        t.deliver(*peer, ServerHarness::hello(paired ? tabletID : newTabletID));
        // 250 ms is well past the 100 ms deadline, yet the connection stays.
        t.runFor(std::chrono::milliseconds(250));
        // A paired hello leads to negotiating; an unpaired one stays in securing, waiting for its
        // pair request.
        EXPECT_EQ(t.state(), paired ? SessionState::negotiating : SessionState::securing);
        EXPECT_FALSE(peer->closed());
        t.coordinator->disconnect("user");
    }
    // A harness with default configuration allows 5000 ms.
    EXPECT_EQ(ServerHarness().coordinator->configuration().helloTimeoutMs, 5000);
}

// After its hello a tablet that sends nothing before its session is active frees the
// slot; one that keeps talking (pings will do) may take its time.
TEST_F(ServerSessionTest, ASilentTabletIsClosedBeforeItsSessionIsActiveAndATalkingOneStays) {
    // This harness closes a tablet that stays silent for 200 ms before its session is active.
    ServerHarness t([](Coordinator::Configuration& c) { c.setupIdleTimeoutMs = 200; });
    struct Case {
        const char* what;
        bool paired, talks;
        SessionState waiting;
    };
    const Case cases[] = {
        {"paired, silent", true, false, SessionState::negotiating},
        {"pairing, silent", false, false, SessionState::securing},
        {"paired, pinging", true, true, SessionState::negotiating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = c.paired ? t.connectPaired() : t.connectForPairing();
        t.deliver(*peer, ServerHarness::hello(c.paired ? tabletID : newTabletID));
        EXPECT_EQ(t.state(), c.waiting);
        if (c.talks) {
            // Twelve pings 50 ms apart keep talking for 600 ms, three times the limit, with no gap
            // longer than 50 ms.
            for (std::uint64_t nonce = 1; nonce <= 12; ++nonce) {
                t.deliver(*peer, Ping{nonce});
                t.runFor(std::chrono::milliseconds(50));
            }
            EXPECT_FALSE(peer->closed());
            EXPECT_EQ(t.state(), c.waiting);
            t.coordinator->disconnect("user");
        } else {
            ASSERT_TRUE(t.runUntil([&] { return peer->closed(); }));
            EXPECT_EQ(t.notices().back(), "failed:setup_timeout");
        }
        // Each case returns to idle, so the next connection is not refused as busy.
        ASSERT_TRUE(t.runUntil([&] { return t.state() == SessionState::idle; }));
    }
}

// Sends refused by the connection (a display list too large for one frame) report one
// notice per connection, and none once the connection is no longer the session's.
TEST_F(ServerSessionTest, FailedSendsGiveOneNoticePerConnection) {
    // 2000 displays with 100-character names make a display list too large for one frame.
    h.displays.assign(2000, DisplayInfo{1, std::string(100, 'x'), {0, 0, 1920, 1080}, 1, true});
    const auto sendFailures = [&] {
        const auto notices = h.notices();
        return std::count(notices.begin(), notices.end(), "send_failed");
    };
    auto peer = h.connectPaired();
    h.deliver(*peer, ServerHarness::hello());
    ASSERT_TRUE(h.runUntil([&] { return sendFailures() == 1; }));
    // Further display changes on the same connection add no second notice.
    h.coordinator->displaysChanged();
    h.coordinator->displaysChanged();
    h.settle();
    EXPECT_EQ(sendFailures(), 1);
    h.coordinator->disconnect("user");

    auto next = h.connectPaired();
    h.deliver(*next, ServerHarness::hello());
    ASSERT_TRUE(h.runUntil([&] { return sendFailures() == 2; }));
    h.coordinator->disconnect("user");
    // Run only up to its hello, so the refused send's report is still queued when the
    // connection is let go.
    auto last = h.connectPaired();
    const auto received = h.diagnostics->snapshot().framesReceived;
    last->send(ServerHarness::hello());
    // The last run stopped the io context, so it must be restarted before handlers can run one at
    // a time.
    h.io.restart();
    // Runs handlers one by one only until the hello is counted as received, then lets the
    // connection go.
    while (h.diagnostics->snapshot().framesReceived == received) {
        // Zero means no handler ran within ten seconds; the assertion fails the test instead of
        // looping forever.
        ASSERT_NE(h.io.run_one_for(std::chrono::seconds(10)), 0u);
    }
    h.coordinator->disconnect("user");
    h.settle();
    // The last connection's failed send was reported after the connection was let go, and it added
    // no notice.
    EXPECT_EQ(sendFailures(), 2);
}

// A safety display reads the diagnostics state: no end of a session may leave it `active`.
TEST_F(ServerSessionTest, EveryEndOfASessionWritesTheDiagnosticsState) {
    struct Row {
        const char* name;
        std::function<void(ServerHarness&, TestPeer&)> end;
    };
    const std::vector<Row> rows = {
        {"disconnect", [](ServerHarness& t, TestPeer&) { t.coordinator->disconnect("user"); }},
        {"emergency stop", [](ServerHarness& t, TestPeer&) { t.coordinator->emergencyStop(); }},
        {"protocol failure", [](ServerHarness& t, TestPeer& peer) { t.deliverBytes(peer, bytesOf("{nope")); }},
        {"connection failed",
         [](ServerHarness& t, TestPeer&) {
             t.coordinator->handleConnectionEvent({FramedConnection::Event::Failed{"send_queue_full"}});
         }},
        {"connection closed by the peer",
         [](ServerHarness& t, TestPeer& peer) {
             peer.close();
             t.runUntil([&] { return t.state() == SessionState::idle; });
         }},
        {"refused move",
         [](ServerHarness& t, TestPeer&) { t.coordinator->handleConnectionEvent({FramedConnection::Event::Ready{}}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        auto peer = t.activeSession();
        ASSERT_EQ(t.diagnostics->snapshot().state, SessionState::active);
        row.end(t, *peer);
        EXPECT_EQ(t.state(), SessionState::idle);
        // The diagnostics state follows the coordinator's state to idle in every row.
        EXPECT_EQ(t.diagnostics->snapshot().state, SessionState::idle);
    }
}

TEST_F(ServerSessionTest, SilentActiveSessionIsPausedByTheWatchdogTimer) {
    auto peer = h.activeSession();
    // 1500 ms of silence, below the 2000 ms limit.
    h.clock->advance(1500);
    h.deliver(*peer, Ping{1}); // valid traffic resets the silence
    h.clock->advance(1500);
    // Only 1500 ms have passed since the ping, so the check leaves the session active.
    h.coordinator->checkWatchdog();
    EXPECT_EQ(h.state(), SessionState::active);
    // Now 2001 ms since the ping; the watchdog timer pauses the session as soon as the loop runs,
    // with no explicit check.
    h.clock->advance(501);
    ASSERT_TRUE(h.runUntil([&] { return h.state() == SessionState::suspended; }));
    ASSERT_TRUE(h.awaitMessage<SessionPause>(*peer));
    EXPECT_EQ(peer->all<SessionPause>(), (std::vector<SessionPause>{{"watchdog"}}));
    EXPECT_EQ(h.notices().back(), "watchdog");
}

TEST_F(ServerSessionTest, WatchdogTimeoutHasA100MsFloor) {
    // Configured at 50 ms, below the floor.
    ServerHarness t([](Coordinator::Configuration& c) { c.watchdogTimeoutMs = 50; });
    auto peer = t.activeSession();
    t.clock->advance(100);
    // 100 ms is still within the floor.
    t.coordinator->checkWatchdog();
    EXPECT_EQ(t.state(), SessionState::active);
    t.clock->advance(1);
    // At 101 ms the floor is passed.
    t.coordinator->checkWatchdog();
    EXPECT_EQ(t.state(), SessionState::suspended);
    EXPECT_EQ(t.notices().back(), "watchdog");
}

// Resuming starts a fresh watchdog: the quiet time of the pause does not count, and the
// timer ticks again.
TEST_F(ServerSessionTest, WatchdogStartsAgainOnResume) {
    auto peer = h.activeSession();
    h.coordinator->pause("user");
    // Ten seconds while suspended would be well past the limit if they counted.
    h.clock->advance(10'000);
    h.coordinator->resume();
    ASSERT_EQ(h.state(), SessionState::active);
    // Right after resume the check finds a fresh watchdog with nothing to act on.
    h.coordinator->checkWatchdog();
    h.clock->advance(2000);
    // 2000 ms after resume is still within the limit; one more millisecond passes it, and the
    // timer pauses the session.
    h.coordinator->checkWatchdog();
    EXPECT_EQ(h.state(), SessionState::active);
    h.clock->advance(1);
    ASSERT_TRUE(h.runUntil([&] { return h.state() == SessionState::suspended; }));
    EXPECT_EQ(h.notices().back(), "watchdog");
}

TEST_F(ServerSessionTest, MappingIsNegotiatedByStateAndDisplay) {
    auto peer = h.connectPaired();
    h.deliver(*peer, absoluteMapping(4)); // before the hello: refused by state
    ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer));
    // The ack echoes version 4 with reason state.
    EXPECT_EQ(peer->all<MappingAck>().back(), (MappingAck{4, false, "state"}));
    peer->send(ServerHarness::hello());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer));

    auto unknown = absoluteMapping(5);
    unknown.displayID = 99;
    auto seen = peer->received.size();
    peer->send(unknown);
    ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer, seen));
    // Display 99 does not exist, so the mapping is refused and the state stays negotiating.
    EXPECT_EQ(peer->all<MappingAck>().back(), (MappingAck{5, false, "unknown_display"}));
    EXPECT_EQ(h.state(), SessionState::negotiating);

    // Mapped onto the side display: the pointer is pulled onto it.
    auto side = relativeMapping(6);
    side.displayID = 2;
    seen = peer->received.size();
    peer->send(side);
    ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer, seen));
    EXPECT_EQ(peer->all<MappingAck>().back(), (MappingAck{6, true, std::nullopt}));
    peer->send(SessionStart{});
    ASSERT_TRUE(h.awaitMessage<SessionStart>(*peer));
    h.deliver(*peer, PointerBatch{6, {sample(ContactPhase::moved, std::nullopt, std::nullopt, 0, 5)}});
    // With the pointer brought onto display 2, the delta of 0, 5 lands at 1920, 105.
    EXPECT_EQ(h.injector->calls(), (std::vector<Call>{Call::Move{{1920, 105}}}));

    // A mapping while suspended does not resume by itself.
    h.coordinator->pause("user");
    auto before = h.events.size();
    seen = peer->received.size();
    peer->send(absoluteMapping(7));
    ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer, seen));
    // The pause is left through ready, the mapping is renegotiated, and the session settles at
    // ready, not active.
    EXPECT_EQ(h.eventsSince(before),
              (std::vector<Event>{stateChanged(SessionState::ready), stateChanged(SessionState::negotiating),
                                  mappingChanged(absoluteMapping(7)), stateChanged(SessionState::ready)}));

    // A mapping while active comes back active with a new start, or stays ready without permission.
    for (const bool permitted : {true, false}) {
        SCOPED_TRACE(permitted);
        // Permission is granted first so that the start below succeeds in both passes.
        h.permitted = true;
        if (h.state() != SessionState::active) {
            peer->send(SessionStart{});
            ASSERT_TRUE(h.runUntil([&] { return h.state() == SessionState::active; }));
        }
        h.permitted = permitted;
        // A held button that the new mapping must release.
        h.deliver(*peer, ButtonEvent{MouseButton::left, ButtonAction::down, 1});
        seen = peer->received.size();
        before = h.events.size();
        peer->send(absoluteMapping(8));
        ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer, seen));
        h.settle();
        EXPECT_TRUE(h.holdsNothing());
        std::vector<Event> expected{stateChanged(SessionState::negotiating), mappingChanged(absoluteMapping(8)),
                                    stateChanged(SessionState::ready)};
        if (permitted) expected.push_back(stateChanged(SessionState::active));
        EXPECT_EQ(h.eventsSince(before), expected);
        EXPECT_EQ(h.state(), permitted ? SessionState::active : SessionState::ready);
        // With permission the tablet gets the ack and a new start; without it, the ack alone.
        EXPECT_EQ(peer->messages(seen).size(), permitted ? 2u : 1u);
    }
}

TEST_F(ServerSessionTest, SessionStartNeedsThePostingPermission) {
    auto peer = h.connectPaired();
    peer->send(ServerHarness::hello());
    // Hello and mapping are sent back to back; the ack shows both were handled.
    peer->send(absoluteMapping());
    ASSERT_TRUE(h.awaitMessage<MappingAck>(*peer));
    // Permission is withdrawn only after the mapping, so the start is the step that is refused.
    h.permitted = false;
    const auto seen = peer->received.size();
    peer->send(SessionStart{});
    ASSERT_TRUE(h.awaitMessage<ErrorMessage>(*peer, seen));
    EXPECT_EQ(peer->messages(seen),
              (std::vector<Message>{ErrorMessage::from(ProtocolError::notPermitted("accessibility"))}));
    EXPECT_EQ(h.notices().back(), "not_permitted");
    // A refused start leaves the session ready.
    EXPECT_EQ(h.state(), SessionState::ready);
}

TEST_F(ServerSessionTest, PauseAndResumeFollowTheOwnerAndThePermission) {
    auto peer = h.activeSession();
    h.coordinator->pause("user");
    // A second pause while suspended sends nothing more.
    h.coordinator->pause("user");
    ASSERT_TRUE(h.awaitMessage<SessionPause>(*peer));
    h.settle();
    EXPECT_EQ(peer->all<SessionPause>(), (std::vector<SessionPause>{{"user"}}));

    h.permitted = false;
    // Without permission, resume is refused with a notice and the session stays suspended.
    h.coordinator->resume();
    EXPECT_EQ(h.state(), SessionState::suspended);
    EXPECT_EQ(h.notices().back(), "not_permitted");

    // Regaining the permission tells the tablet but does not resume.
    h.permitted = true;
    auto seen = peer->received.size();
    h.coordinator->injectionPermissionChanged();
    ASSERT_TRUE(h.awaitMessage<Capabilities>(*peer, seen));
    // The tablet learns that event posting is allowed again.
    EXPECT_TRUE(peer->all<Capabilities>().back().injection->eventPostingAllowed);
    EXPECT_EQ(h.state(), SessionState::suspended);

    seen = peer->received.size();
    h.coordinator->resume();
    EXPECT_EQ(h.state(), SessionState::active);
    // The resume is sent to the tablet as a new start.
    ASSERT_TRUE(h.awaitMessage<SessionStart>(*peer, seen));

    h.coordinator->stopSession("enough");
    // The owner's stop returns to ready and keeps the connection open.
    EXPECT_EQ(h.state(), SessionState::ready);
    ASSERT_TRUE(h.awaitMessage<SessionStop>(*peer));
    EXPECT_EQ(peer->all<SessionStop>(), (std::vector<SessionStop>{{"enough"}}));
}

TEST_F(ServerSessionTest, DisplayChangeDropsTheMappingAndRenegotiates) {
    h.coordinator->displaysChanged(); // no session: only the version moves
    EXPECT_TRUE(h.events.empty());
    auto peer = h.activeSession();
    // The earlier change moved the version, so this session's first list carries 2.
    EXPECT_EQ(peer->all<DisplayList>().back().geometryVersion, 2u);
    h.deliver(*peer, ButtonEvent{MouseButton::right, ButtonAction::down, 1});

    // Removes the side display, leaving only the main one.
    h.displays.pop_back();
    const auto before = h.events.size();
    const auto seen = peer->received.size();
    h.coordinator->displaysChanged();
    // The change pauses the session, drops the mapping, notifies, then passes through ready back
    // into negotiating.
    EXPECT_EQ(h.eventsSince(before),
              (std::vector<Event>{stateChanged(SessionState::suspended), mappingChanged(std::nullopt),
                                  notice(SessionNotice::Code::displaysChanged), stateChanged(SessionState::ready),
                                  stateChanged(SessionState::negotiating)}));
    // The held right button is released by the change.
    EXPECT_TRUE(h.holdsNothing());
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer, seen));
    // Version 3, listing only the main display.
    EXPECT_EQ(peer->all<DisplayList>().back(), (DisplayList{{mainDisplay()}, 3}));
}

} // namespace
