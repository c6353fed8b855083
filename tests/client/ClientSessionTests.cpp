/*
 * These tests run the tablet's session coordinator against the computer side from ServerHarness.
 * Both sides are driven by runUntil on the harness's io queue, and the tests check the tablet's
 * recorded events, the states on both sides and the calls that reach the harness's injector. Each
 * Tablet owns a manual clock that only the test advances, and a memory store. A test either pairs
 * with a code and approval, or registers one key in both stores and connects with it. Some tests
 * replace the fixture's tablet per case, so each case starts from a fresh coordinator against the
 * same server.
 */
#include "RecordProxy.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

namespace quillsway::test {
namespace {

using Client = ClientSessionCoordinator;
using ClientEvent = Client::Event;
using S = SessionState;

// The expected failure carries an empty detail. It is compared with whole recorded events.
ClientEvent clientFailed(ClientFailure reason) { return ClientEvent{ClientEvent::Failed{reason, {}}}; }

// A real tablet coordinator against the real computer side over loopback TLS, both on
// the harness's queue; the tablet has a clock and a store of its own.
class ClientSessionTest : public ::testing::Test {
protected:
    // A Tablet holds everything one tablet side needs, and is kept behind a unique_ptr so the
    // handler's raw pointer stays valid.
    struct Tablet {
        // The clock moves only when a test advances it, so batch deadlines and pong waits depend
        // on the test's calls, not on wall time.
        std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000);
        std::shared_ptr<DeviceStore> store = memoryStore();
        std::shared_ptr<DiagnosticsRecorder> diagnostics = std::make_shared<DiagnosticsRecorder>();
        std::shared_ptr<Client> client;
        // Every event the coordinator reports, in the order the handler received them.
        std::vector<ClientEvent> events;

        template <typename T>
        std::vector<T> all() const {
            std::vector<T> result;
            for (const auto& event : events) {
                if (const auto* value = std::get_if<T>(&event.value)) result.push_back(*value);
            }
            return result;
        }
        // Matches a whole event, payload included.
        bool has(const ClientEvent& wanted) const {
            return std::find(events.begin(), events.end(), wanted) != events.end();
        }
    };

    std::unique_ptr<Tablet> makeTablet(const Uuid& id, std::int64_t heartbeatIntervalMs = 500,
                                       std::int64_t batchIntervalMs = 8, std::int64_t helloTimeoutMs = 10000) {
        auto tablet = std::make_unique<Tablet>();
        // The numbers on the configuration are the ones the tests use to tune heartbeats, batching
        // and the hello timeout.
        Client::Configuration configuration(id, "Pad", "3.0", "linux", CaptureCapabilities{true, true, true, false});
        configuration.heartbeatIntervalMs = heartbeatIntervalMs;
        configuration.batchIntervalMs = batchIntervalMs;
        configuration.helloTimeoutMs = helloTimeoutMs;
        // The client is created on the harness's io, so runUntil turns both sides.
        tablet->client = Client::create(configuration, server.io, tablet->store, tablet->clock, tablet->diagnostics);
        tablet->client->setEventHandler([t = tablet.get()](const ClientEvent& event) { t->events.push_back(event); });
        return tablet;
    }

    // Both sides hold the key; the tablet connects with it, to the computer or to `at`.
    void connectPaired(Tablet& tablet, const Uuid& id = tabletID, const Bytes& key = tabletKey,
                       std::optional<Endpoint> at = std::nullopt) {
        // The computer's store and the tablet's store get the same key, each under the other
        // side's identity.
        server.store->registerDevice(id, "Pad", key);
        tablet.store->registerDevice(computerID, "Desk", key);
        // The tablet connects only once the harness reports its listener is up, so the connect has
        // an endpoint to reach.
        server.awaitListener();
        // A target computer and no pairing code means the stored key is used.
        ASSERT_TRUE(tablet.client->connect(at ? *at : server.endpoint(), computerID, std::nullopt));
    }

    bool runUntil(const std::function<bool()>& done) { return server.runUntil(done); }
    bool reaches(Tablet& tablet, S state) {
        return runUntil([&] { return tablet.client->state() == state; });
    }

    // Paired, negotiated with `mapping` and started on both sides.
    void activate(Tablet& tablet, const MappingConfig& mapping = absoluteMapping()) {
        connectPaired(tablet);
        ASSERT_TRUE(reaches(tablet, S::negotiating));
        tablet.client->configureMapping(mapping);
        ASSERT_TRUE(reaches(tablet, S::ready));
        tablet.client->requestStart();
        ASSERT_TRUE(runUntil([&] { return tablet.client->state() == S::active && server.state() == S::active; }));
    }

    // A sample with position and phase only; the other fields keep their defaults.
    PointerSample finger(ContactPhase phase, double x, double y) {
        PointerSample sample;
        sample.phase = phase;
        sample.x = x;
        sample.y = y;
        return sample;
    }

    // Members are built in declaration order, so the server exists before makeTablet uses
    // server.io.
    ServerHarness server;
    std::unique_ptr<Tablet> tablet = makeTablet(tabletID);
};

TEST_F(ClientSessionTest, ApprovedPairingStoresTheKeyThatTheNextConnectionUses) {
    server.coordinator->setPairingModeActive(true);
    // With no target and a pairing code, the connection pairs instead of using a stored key.
    ASSERT_TRUE(tablet->client->connect(server.endpoint(), std::nullopt, pairingCode));
    ASSERT_TRUE(runUntil([&] { return server.state() == S::awaitingApproval; }));
    EXPECT_EQ(tablet->client->state(), S::awaitingApproval);
    server.coordinator->approvePairing();
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    // Pairing passes through awaitingApproval and paired before negotiating.
    EXPECT_EQ(tablet->all<ClientEvent::StateChanged>(),
              (std::vector<ClientEvent::StateChanged>{
                  {S::connecting}, {S::securing}, {S::awaitingApproval}, {S::paired}, {S::negotiating}}));
    EXPECT_TRUE(tablet->has(ClientEvent{ClientEvent::Paired{computerID, "Desk"}}));
    EXPECT_EQ(tablet->client->targetComputerID(), computerID);
    EXPECT_EQ(tablet->client->server()->id, computerID);
    // After approval both stores hold one and the same key.
    EXPECT_EQ(tablet->store->readKey(computerID), server.store->readKey(tabletID));
    ASSERT_TRUE(tablet->client->displays());
    // The displays the computer offered reach the tablet unchanged during negotiation.
    EXPECT_EQ(tablet->client->displays()->displays, server.displays);

    tablet->events.clear();
    // The second connection uses the stored key, so it skips awaitingApproval.
    ASSERT_TRUE(tablet->client->connect(server.endpoint(), computerID, std::nullopt));
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    EXPECT_EQ(tablet->all<ClientEvent::StateChanged>(),
              (std::vector<ClientEvent::StateChanged>{{S::connecting}, {S::securing}, {S::paired}, {S::negotiating}}));
}

TEST_F(ClientSessionTest, DeclinedPairingFailsWithTheReasonAndStoresNothing) {
    server.coordinator->setPairingModeActive(true);
    ASSERT_TRUE(tablet->client->connect(server.endpoint(), std::nullopt, pairingCode));
    ASSERT_TRUE(runUntil([&] { return server.state() == S::awaitingApproval; }));
    server.coordinator->declinePairing();
    ASSERT_TRUE(reaches(*tablet, S::failed));
    // The computer's reason reaches the tablet before the failure that ends the attempt.
    EXPECT_EQ(tablet->all<ClientEvent::PairingRejected>(),
              (std::vector<ClientEvent::PairingRejected>{{"user_rejected"}}));
    EXPECT_EQ(tablet->events.back(), clientFailed(ClientFailure::pairingRejected));
    // A declined pairing leaves the tablet's store empty.
    EXPECT_TRUE(tablet->store->devices().empty());
}

TEST_F(ClientSessionTest, KeysTheComputerDoesNotHoldFailAsAuthentication) {
    struct Case {
        const char* name;
        std::optional<Bytes> serverKey; // absent: the computer forgot this tablet
    };
    // The computer holds a different key, or none, for the tablet. Either way the tablet reports
    // an authentication failure.
    const Case cases[] = {{"wrong key", otherTabletKey}, {"deleted key", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = makeTablet(newTabletID);
        if (c.serverKey) server.store->registerDevice(newTabletID, "Pad", *c.serverKey);
        t->store->registerDevice(computerID, "Desk", tabletKey);
        server.awaitListener();
        ASSERT_TRUE(t->client->connect(server.endpoint(), computerID, std::nullopt));
        ASSERT_TRUE(reaches(*t, S::failed));
        EXPECT_EQ(t->events.back(), clientFailed(ClientFailure::authenticationFailed));
    }

    auto stranger = makeTablet(otherTabletID);
    // A tablet with no stored key for the target cannot connect at all. connect returns false,
    // reports noCredentials as its only event and stays idle.
    EXPECT_FALSE(stranger->client->connect(server.endpoint(), computerID, std::nullopt));
    EXPECT_EQ(stranger->events, std::vector{clientFailed(ClientFailure::noCredentials)});
    EXPECT_EQ(stranger->client->state(), S::idle);
}

TEST_F(ClientSessionTest, InputReachesTheInjectorInBothModes) {
    struct Case {
        MappingConfig mapping;
        std::vector<PointerSample> samples;
        Point end;
    };
    auto relative = [](ContactPhase phase, double dx, double dy) {
        PointerSample sample;
        sample.phase = phase;
        sample.dx = dx;
        sample.dy = dy;
        return sample;
    };
    // The absolute case ends at 0.25 and 0.75 of a 1920 by 1080 display, that is 480 and 810. The
    // relative case starts at 100,100 and adds 10+5 and 5+5, giving 115,110.
    const Case cases[] = {
        {absoluteMapping(),
         {finger(ContactPhase::began, 0.5, 0.5), finger(ContactPhase::moved, 0.3, 0.5),
          finger(ContactPhase::moved, 0.25, 0.75)},
         {480, 810}},
        {relativeMapping(),
         {relative(ContactPhase::began, 0, 0), relative(ContactPhase::moved, 10, 5),
          relative(ContactPhase::moved, 5, 5)},
         {115, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mapping.mode)));
        tablet = makeTablet(tabletID);
        // Putting the pointer at a known spot first gives the relative moves their origin.
        server.injector->move({100, 100});
        server.injector->clearCalls();
        activate(*tablet, c.mapping);
        for (const auto& sample : c.samples) tablet->client->submit(sample);
        // Moves within the batch interval merge; the button goes at once, behind them.
        tablet->client->sendButton(MouseButton::left, ButtonAction::down, 1);
        tablet->client->sendScroll(0, -3);
        tablet->client->sendModifier(ModifierKey::shift, ButtonAction::down);
        // The modifier is sent last, so once it is held, the button and scroll before it have
        // arrived.
        ASSERT_TRUE(runUntil([&] { return !server.injector->heldModifiers().empty(); }));
        EXPECT_EQ(server.injector->location(), c.end);
        const auto calls = server.injector->calls();
        ASSERT_GE(calls.size(), 3u);
        // The button and scroll carry the final position, which shows the merged moves reached the
        // injector before them.
        EXPECT_EQ(calls[calls.size() - 3], (Call{Call::Button{MouseButton::left, ButtonAction::down, 1, c.end}}));
        EXPECT_EQ(calls[calls.size() - 2], (Call{Call::Scroll{0, -3, c.end}}));
        // A nonzero coalesced count shows that some moves merged on the tablet.
        EXPECT_GT(tablet->diagnostics->snapshot().samplesCoalesced, 0);
        tablet->client->disconnect();
        ASSERT_TRUE(runUntil([&] { return server.state() == S::idle; }));
        EXPECT_TRUE(server.holdsNothing());
    }
}

TEST_F(ClientSessionTest, AMoveLeavesAtOnceAfterAWholeIntervalAndMergesWithinOne) {
    // An interval no test outlasts: what arrives did not wait for a timer.
    constexpr std::int64_t intervalMs = 60'000;
    tablet = makeTablet(tabletID, 500, intervalMs);
    activate(*tablet);
    // The interval the tablet asked for is announced to the computer unchanged.
    EXPECT_EQ(server.diagnostics->snapshot().remoteCapabilities->transport.batchIntervalMs, intervalMs);
    const auto coalesced = [&] { return tablet->diagnostics->snapshot().samplesCoalesced; };

    tablet->client->submit(finger(ContactPhase::began, 0.5, 0.5));
    // A touch's first sample leaves at once: 0.5 of 1920 by 1080 is 960,540.
    ASSERT_TRUE(runUntil([&] { return server.injector->location() == Point{960, 540}; }));
    tablet->client->submit(finger(ContactPhase::moved, 0.25, 0.5));
    tablet->client->submit(finger(ContactPhase::moved, 0.25, 0.75));
    // Advancing the clock by a whole interval lets the next move leave at once, carrying the two
    // held ones: 0.75 and 0.25 give 1440,270.
    tablet->clock->advance(intervalMs);
    tablet->client->submit(finger(ContactPhase::moved, 0.75, 0.25));
    ASSERT_TRUE(runUntil([&] { return server.injector->location() == Point{1440, 270}; }));
    // The three moves left as one sample: the first two waited.
    EXPECT_EQ(coalesced(), 2);
}

TEST_F(ClientSessionTest, AHeldMoveLeavesBeforeTheContactEndsOrByItsTimer) {
    struct Case {
        const char* name;
        std::optional<PointerSample> then;
        std::vector<Point> moves; // after the touch began
    };
    // The held move goes to 0.25 of the width, that is 480. The ended contact at 0.75 then lands
    // at 1440. Without a follow-up, the move alone must still arrive.
    const Case cases[] = {
        {"ended", finger(ContactPhase::ended, 0.75, 0.5), {{480, 540}, {1440, 540}}},
        {"nothing follows", std::nullopt, {{480, 540}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tablet = makeTablet(tabletID);
        activate(*tablet);
        tablet->client->submit(finger(ContactPhase::began, 0.5, 0.5));
        ASSERT_TRUE(runUntil([&] { return server.injector->location() == Point{960, 540}; }));
        // Clearing the calls leaves only the moves made after the touch began.
        server.injector->clearCalls();
        // The tablet's clock stands still: the move is inside the interval and waits.
        tablet->client->submit(finger(ContactPhase::moved, 0.25, 0.5));
        if (c.then) tablet->client->submit(*c.then);
        ASSERT_TRUE(runUntil([&] { return server.injector->location() == c.moves.back(); }));
        std::vector<Point> moves;
        for (const auto& call : server.injector->calls()) {
            if (const auto* move = call.get<Call::Move>()) moves.push_back(move->target);
        }
        EXPECT_EQ(moves, c.moves);
        tablet->client->disconnect();
        ASSERT_TRUE(runUntil([&] { return server.state() == S::idle; }));
    }
}

TEST_F(ClientSessionTest, TheAnnouncedBatchIntervalIsTwoMillisecondsAtTheLeast) {
    // Asking for a 1 ms interval still announces 2 ms.
    tablet = makeTablet(tabletID, 500, 1);
    connectPaired(*tablet);
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    EXPECT_EQ(server.diagnostics->snapshot().remoteCapabilities->transport.batchIntervalMs, 2);
}

TEST_F(ClientSessionTest, NewMappingOrDisplaysHoldSamplesBackUntilAcknowledged) {
    activate(*tablet);
    // A new mapping version puts the session back into negotiating until the computer acknowledges
    // it.
    tablet->client->configureMapping(absoluteMapping(2));
    EXPECT_EQ(tablet->client->state(), S::negotiating);
    tablet->client->submit(finger(ContactPhase::began, 0.5, 0.5));
    // A sample submitted while negotiating is not counted as captured.
    EXPECT_EQ(tablet->diagnostics->snapshot().samplesCaptured, 0);
    // The user still wants the session: the acknowledgement starts it again.
    ASSERT_TRUE(runUntil([&] { return tablet->client->state() == S::active && server.state() == S::active; }));
    EXPECT_EQ(tablet->client->acknowledgedMappingVersion(), 2u);
    tablet->client->submit(finger(ContactPhase::began, 0.5, 0.5));
    ASSERT_TRUE(runUntil([&] { return server.injector->location() == Point{960, 540}; }));

    // Dropping a display also returns the session to negotiating, clears the acknowledged mapping
    // version and sends the new list.
    server.displays.pop_back();
    server.coordinator->displaysChanged();
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    EXPECT_FALSE(tablet->client->acknowledgedMappingVersion());
    EXPECT_EQ(tablet->client->displays()->displays, server.displays);
    // Only a new mapping against the new displays brings the session back to active.
    tablet->client->configureMapping(absoluteMapping(3));
    ASSERT_TRUE(reaches(*tablet, S::active));
}

TEST_F(ClientSessionTest, EitherSideCanPauseAndResume) {
    activate(*tablet);
    // A pause from the tablet takes effect locally at once and then reaches the computer.
    tablet->client->pause("user");
    EXPECT_EQ(tablet->client->state(), S::suspended);
    ASSERT_TRUE(runUntil([&] { return server.state() == S::suspended; }));
    tablet->client->requestStart();
    ASSERT_TRUE(runUntil([&] { return tablet->client->state() == S::active && server.state() == S::active; }));

    server.coordinator->pause("user");
    ASSERT_TRUE(reaches(*tablet, S::suspended));
    EXPECT_EQ(tablet->all<ClientEvent::ServerPaused>(), (std::vector<ClientEvent::ServerPaused>{{"user"}}));
    server.coordinator->resume();
    ASSERT_TRUE(reaches(*tablet, S::active));

    // Stopping, unlike pausing, leaves the session ready and clears the tablet's wish to be
    // active.
    server.coordinator->stopSession("user");
    ASSERT_TRUE(reaches(*tablet, S::ready));
    EXPECT_FALSE(tablet->client->wantsActive());
}

// A start the computer may not serve yet is kept as the user's wish and made good when
// the computer says posting is allowed.
TEST_F(ClientSessionTest, StartRefusedForPermissionFollowsWhenPostingIsAllowed) {
    // While the harness refuses posting, the start request is answered with an error.
    server.permitted = false;
    connectPaired(*tablet);
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    tablet->client->configureMapping(relativeMapping());
    tablet->client->requestStart();
    ASSERT_TRUE(runUntil([&] { return !tablet->all<ClientEvent::ServerError>().empty(); }));
    EXPECT_EQ(tablet->all<ClientEvent::ServerError>()[0].code, "not_permitted");
    // The refusal leaves the tablet in ready, not failed.
    EXPECT_EQ(tablet->client->state(), S::ready);

    server.permitted = true;
    // When the computer reports the change, the start follows without a second requestStart.
    server.coordinator->injectionPermissionChanged();
    ASSERT_TRUE(runUntil([&] { return tablet->client->state() == S::active && server.state() == S::active; }));
    ASSERT_TRUE(tablet->client->server()->capabilities.injection);
    EXPECT_TRUE(tablet->client->server()->capabilities.injection->eventPostingAllowed);
}

// The old session is stopped on its own connection; the user sees no idle in between.
TEST_F(ClientSessionTest, ReconnectingStopsTheActiveSessionFirst) {
    activate(*tablet);
    tablet->events.clear();
    // Counting the server's events first lets the checks below see only what this reconnect
    // caused.
    const auto serverSeen = server.events.size();
    ASSERT_TRUE(tablet->client->connect(server.endpoint(), computerID, std::nullopt));
    EXPECT_EQ(tablet->events.front(), ClientEvent{ClientEvent::StateChanged{S::connecting}});
    ASSERT_TRUE(reaches(*tablet, S::negotiating));
    EXPECT_FALSE(tablet->has(ClientEvent{ClientEvent::StateChanged{S::idle}}));
    const auto seen = server.eventsSince(serverSeen);
    // The computer's first new event is ready, meaning the old session was stopped before anything
    // else.
    EXPECT_EQ(seen.front(), stateChanged(S::ready));
}

TEST_F(ClientSessionTest, SecondTabletIsRefusedAsBusyWhileTheFirstKeepsItsSession) {
    activate(*tablet);
    auto second = makeTablet(otherTabletID);
    // The second tablet is registered and connected with its own key, so it reaches the computer's
    // busy check.
    connectPaired(*second, otherTabletID, otherTabletKey);
    ASSERT_TRUE(reaches(*second, S::failed));
    EXPECT_EQ(second->events.back(), clientFailed(ClientFailure::busy));
    ASSERT_EQ(second->all<ClientEvent::ServerError>().size(), 1u);
    EXPECT_EQ(second->all<ClientEvent::ServerError>()[0].code, "busy");
    // The first tablet's session is checked only after the harness has settled.
    server.settle();
    EXPECT_EQ(tablet->client->state(), S::active);
    EXPECT_EQ(server.state(), S::active);
}

// Samples handed over faster than the connection writes them, the loop never turning.
// Whether the flood is of touches or of discrete input, the session is paused, never failed.
TEST_F(ClientSessionTest, FallingBehindDropsTheBacklogAndSuspendsOnBothSides) {
    struct Case {
        const char* name;
        std::function<void(Client&)> flood;
    };
    const Case cases[] = {
        {"touches",
         [&](Client& client) {
             client.submit(finger(ContactPhase::began, 0.5, 0.5));
             client.submit(finger(ContactPhase::ended, 0.5, 0.5));
         }},
        {"buttons",
         [](Client& client) {
             client.sendButton(MouseButton::right, ButtonAction::down, 1);
             client.sendButton(MouseButton::right, ButtonAction::up, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tablet = makeTablet(tabletID);
        activate(*tablet);
        // A button is held before the flood, so the holdsNothing check after the pause shows that
        // the held input was dropped.
        tablet->client->sendButton(MouseButton::left, ButtonAction::down, 1);
        ASSERT_TRUE(runUntil([&] { return !server.injector->heldButtons().empty(); }));
        // Far more than the connection's own send limit holds.
        for (int i = 0; i < 20'000 && tablet->all<ClientEvent::Overflow>().empty(); ++i) c.flood(*tablet->client);
        ASSERT_FALSE(tablet->all<ClientEvent::Overflow>().empty());
        server.settle();
        EXPECT_TRUE(tablet->all<ClientEvent::Failed>().empty());
        EXPECT_EQ(tablet->client->state(), S::suspended);
        // Backpressure clears the wish to be active, unlike the missing-pong case below.
        EXPECT_FALSE(tablet->client->wantsActive());
        ASSERT_TRUE(runUntil([&] { return server.state() == S::suspended; }));
        EXPECT_TRUE(server.holdsNothing());
        // The computer's notice names backpressure as the cause of the pause.
        EXPECT_EQ(server.notices().back(), SessionNotice::of(SessionNotice::Code::peerPaused, "backpressure").text());

        // A plain start request brings both sides back to active after the overflow.
        tablet->client->requestStart();
        ASSERT_TRUE(runUntil([&] { return tablet->client->state() == S::active && server.state() == S::active; }));
        tablet->client->disconnect();
        ASSERT_TRUE(runUntil([&] { return server.state() == S::idle; }));
    }
}

TEST_F(ClientSessionTest, MissingPongsPauseBothSidesAndALaterStartResumes) {
    // The heartbeat runs every 100 ms here, so pongs arrive quickly.
    tablet = makeTablet(tabletID, 100);
    activate(*tablet);
    // At least one pong must have arrived before the clock jumps, so the pause comes from missing
    // pongs, not from none ever arriving.
    ASSERT_TRUE(runUntil([&] { return !tablet->all<ClientEvent::RoundTrip>().empty(); }));
    EXPECT_TRUE(tablet->diagnostics->snapshot().lastRTTMs);
    // Just over two seconds of tablet time pass with no pong.
    tablet->clock->advance(2001);
    ASSERT_TRUE(reaches(*tablet, S::suspended));
    EXPECT_EQ(tablet->all<ClientEvent::ServerPaused>(), (std::vector<ClientEvent::ServerPaused>{{"no_pong"}}));
    // The wish to be active survives a pause for missing pongs.
    EXPECT_TRUE(tablet->client->wantsActive());
    ASSERT_TRUE(runUntil([&] { return server.state() == S::suspended; }));
    EXPECT_EQ(server.notices().back(), SessionNotice::of(SessionNotice::Code::peerPaused, "no_pong").text());

    tablet->client->requestStart();
    ASSERT_TRUE(runUntil([&] { return tablet->client->state() == S::active && server.state() == S::active; }));
}

// A broken record once the session is up breaks the connection; it says nothing about the
// key, which the computer accepted a moment before, even where OpenSSL's words are those of
// a wrong key (the computer's "bad record mac" alert).
TEST_F(ClientSessionTest, ABrokenRecordAfterTheHandshakeIsAConnectionFailureNotAKeyRefusal) {
    struct Case {
        const char* name;
        std::function<void(RecordProxy&)> spoil;
    };
    const Case cases[] = {
        {"a fatal alert in the clear",
         [](RecordProxy& proxy) {
             // The proxy writes these bytes into the stream toward the tablet.
             proxy.inject({0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50});
         }},
        {"the computer's alert at a spoilt record", [](RecordProxy& proxy) { proxy.corruptNextFromTablet(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tablet = makeTablet(tabletID);
        const auto proxy = RecordProxy::create(server.io, server.port);
        // The tablet reaches the computer only through the proxy, so the proxy can spoil records
        // after the handshake.
        connectPaired(*tablet, tabletID, tabletKey, ConnectionFactory::endpoint("127.0.0.1", proxy->port()));
        ASSERT_TRUE(reaches(*tablet, S::negotiating));
        c.spoil(*proxy);
        // Sending the mapping forces records through the spoilt stream.
        tablet->client->configureMapping(absoluteMapping());
        ASSERT_TRUE(runUntil([&] { return !tablet->all<ClientEvent::Failed>().empty(); }));
        const auto failed = tablet->all<ClientEvent::Failed>();
        ASSERT_EQ(failed.size(), 1u);
        // The failure is reported as a broken connection, not as a refused key, and carries a
        // detail.
        EXPECT_EQ(failed[0].reason, ClientFailure::connectionFailed) << failed[0].text();
        EXPECT_FALSE(failed[0].detail.empty());
        // Closing the proxy lets the computer side notice and return to idle.
        proxy->close();
        ASSERT_TRUE(runUntil([&] { return server.state() == S::idle; }));
    }
}

TEST_F(ClientSessionTest, AComputerThatNeverSaysHelloIsGivenUpInTime) {
    // This server accepts the tablet's key but is not the harness's coordinator, so no hello
    // follows the handshake.
    LoopbackServer silent(server.io, {{DeviceKey::deviceIdentity(tabletID), tabletKey}});
    // The hello timeout is set to 300 ms for this tablet.
    tablet = makeTablet(tabletID, 500, 8, 300);
    tablet->store->registerDevice(computerID, "Desk", tabletKey);
    ASSERT_TRUE(tablet->client->connect(silent.endpoint(), computerID, std::nullopt));
    ASSERT_TRUE(reaches(*tablet, S::securing));
    ASSERT_TRUE(runUntil([&] { return !tablet->all<ClientEvent::Failed>().empty(); }));
    EXPECT_EQ(tablet->events.back(), clientFailed(ClientFailure::helloTimeout));
    // After the timeout the tablet has left securing.
    EXPECT_NE(tablet->client->state(), S::securing);
}

} // namespace
} // namespace quillsway::test
