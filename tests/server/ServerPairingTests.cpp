/*
 * Checks the pairing of a new tablet that connects on the shared pairing key: its hello, its pair
 * request, the owner's approval or refusal, and the device store that keeps the issued key.
 * Helpers bring a harness either to an unpaired hello or to awaiting approval; the tests then
 * answer and compare event sequences, replies and store contents. Approval continues on the same
 * connection into negotiation, while every refusal ends the attempt in failed and then idle, with
 * nothing stored. Further tests cover a reinstalled tablet reusing its identifier, hellos sent
 * under a key that is not the device's own, and a key store that cannot write.
 */
#include "pairing/FileSecretStore.hpp"
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quillsway;
using namespace quillsway::test;

namespace {

// The peer event expected for a tablet on the pairing key; the last field is true for such a
// bootstrap peer, and approval turns it false.
Coordinator::Peer bootstrapPeer(const Uuid& id = newTabletID) {
    return {id, "New Pad", "iPadOS", ServerHarness::hello().capabilities, true};
}

// An unpaired tablet on the pairing key, after its hello.
std::unique_ptr<TestPeer> unpairedAfterHello(ServerHarness& h) {
    // Pairing mode is not switched on here; callers that need it set it first, as awaitingApproval
    // does.
    auto peer = h.connectForPairing();
    h.deliver(*peer, ServerHarness::hello(newTabletID, "New Pad"));
    return peer;
}

std::unique_ptr<TestPeer> awaitingApproval(ServerHarness& h) {
    // Pairing mode must be on before the request, or the request is rejected with
    // pairing_mode_off.
    h.coordinator->setPairingModeActive(true);
    auto peer = unpairedAfterHello(h);
    h.deliver(*peer, PairRequest{newTabletID, "New Pad"});
    EXPECT_EQ(h.state(), SessionState::awaitingApproval);
    return peer;
}

class ServerPairingTest : public ::testing::Test {
public:
    ServerHarness h;
};

TEST_F(ServerPairingTest, ApprovalStoresAKeySendsItAndContinuesIntoASession) {
    h.coordinator->setPairingModeActive(true);
    auto peer = h.connectForPairing();
    auto before = h.events.size();
    h.deliver(*peer, ServerHarness::hello(newTabletID, "New Pad"));
    // A hello on the pairing key names the peer but leaves the state in securing and gets no reply
    // until pairing succeeds.
    EXPECT_EQ(h.eventsSince(before), (std::vector<Event>{peerChanged(bootstrapPeer())}));
    EXPECT_EQ(h.state(), SessionState::securing);
    EXPECT_TRUE(peer->received.empty());

    before = h.events.size();
    h.deliver(*peer, PairRequest{newTabletID, "New Pad"});
    // The final false says the identifier has no stored key yet; the reinstall test below shows it
    // true.
    EXPECT_EQ(h.eventsSince(before),
              (std::vector<Event>{stateChanged(SessionState::awaitingApproval),
                                  Event{Event::PairingRequested{newTabletID, "New Pad", false}}}));
    // Settling shows that the tablet hears nothing while the owner decides.
    h.settle();
    EXPECT_TRUE(peer->received.empty());

    before = h.events.size();
    h.coordinator->approvePairing();
    auto paired = bootstrapPeer();
    paired.isBootstrap = false;
    // Approval clears the bootstrap flag, reports completion and moves through paired into
    // negotiating.
    EXPECT_EQ(h.eventsSince(before),
              (std::vector<Event>{peerChanged(paired), Event{Event::PairingCompleted{newTabletID, "New Pad"}},
                                  stateChanged(SessionState::paired), stateChanged(SessionState::negotiating)}));
    ASSERT_TRUE(h.awaitMessage<DisplayList>(*peer));
    const auto messages = peer->messages();
    // Exactly three messages: the confirm with the new key, the computer's hello and the display
    // list.
    ASSERT_EQ(messages.size(), 3u);
    const auto* confirm = messages[0].get<PairConfirm>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->computerDeviceID, computerID);
    EXPECT_EQ(confirm->computerName, "Desk");
    EXPECT_EQ(confirm->deviceKey.size(), 32u);
    EXPECT_TRUE(messages[1].get<Hello>());
    // The computer's hello, the second frame received, is the first one that carries a session ID.
    EXPECT_TRUE(peer->received[1].sessionID);
    EXPECT_EQ(h.store->device(newTabletID)->name, "New Pad");
    // The key sent to the tablet is the one stored for it.
    EXPECT_EQ(h.store->readKey(newTabletID), confirm->deviceKey);

    // A second approval finds the state moved on.
    h.coordinator->approvePairing();
    h.settle();
    // Still three messages, so the second approval sent nothing.
    EXPECT_EQ(peer->received.size(), 3u);
    EXPECT_EQ(h.state(), SessionState::negotiating);

    // The same connection carries the session on.
    peer->send(absoluteMapping());
    peer->send(SessionStart{});
    ASSERT_TRUE(h.awaitMessage<SessionStart>(*peer));
    EXPECT_EQ(h.state(), SessionState::active);
}

// Each row ends the attempt: what the tablet receives and the notices.
TEST_F(ServerPairingTest, RefusedPairingsEndTheSessionWithTheirReply) {
    // One refusal: its label, the steps that provoke it, the last message the tablet must receive
    // and the notice texts expected.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<TestPeer>(ServerHarness&)> attempt;
        Message reply;
        std::vector<std::string> notices;
    };
    // The shared reply for a request made in the wrong state.
    const Message notPermitted = ErrorMessage::from(ProtocolError::notPermitted("pairing"));
    const std::vector<Row> rows = {
        {"user declines",
         [](ServerHarness& t) {
             auto peer = awaitingApproval(t);
             t.coordinator->declinePairing();
             return peer;
         },
         PairReject{"user_rejected"},
         {"failed:pairing_rejected"}},
        {"pairing mode off",
         [](ServerHarness& t) {
             auto peer = unpairedAfterHello(t);
             t.deliver(*peer, PairRequest{newTabletID, "New Pad"});
             return peer;
         },
         PairReject{"pairing_mode_off"},
         {"failed:pairing_mode_off"}},
        {"paired tablet after its hello",
         [](ServerHarness& t) {
             // This tablet is already paired and its hello has opened negotiation, so a pair
             // request is out of state even with pairing mode on.
             t.coordinator->setPairingModeActive(true);
             auto peer = t.connectPaired();
             peer->send(ServerHarness::hello());
             EXPECT_TRUE(t.awaitMessage<DisplayList>(*peer));
             t.deliver(*peer, PairRequest{tabletID, "Pad"});
             return peer;
         },
         notPermitted,
         {"failed:pairing_invalid_state"}},
        {"other device than the hello's",
         [](ServerHarness& t) {
             t.coordinator->setPairingModeActive(true);
             auto peer = unpairedAfterHello(t);
             // The request names a device other than the one its hello introduced.
             t.deliver(*peer, PairRequest{otherTabletID, "New Pad"});
             return peer;
         },
         notPermitted,
         {"failed:pairing_invalid_state"}},
        {"before any hello",
         [](ServerHarness& t) {
             t.coordinator->setPairingModeActive(true);
             auto peer = t.connectForPairing();
             t.deliver(*peer, PairRequest{newTabletID, "New Pad"});
             return peer;
         },
         notPermitted,
         {"failed:pairing_invalid_state"}},
        {"second request while awaiting approval",
         [](ServerHarness& t) {
             auto peer = awaitingApproval(t);
             t.deliver(*peer, PairRequest{newTabletID, "New Pad"});
             return peer;
         },
         notPermitted,
         {"failed:pairing_invalid_state"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        auto peer = row.attempt(t);
        // Every refusal closes the connection; the checks wait for that close.
        ASSERT_TRUE(t.runUntil([&] { return peer->closed(); }));
        const auto messages = peer->messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), row.reply);
        EXPECT_EQ(t.notices(), row.notices);
        // Whatever the path, the attempt ends with the same three events: no peer, failed, idle.
        EXPECT_EQ(t.eventsSince(t.events.size() - 3),
                  (std::vector<Event>{peerChanged(std::nullopt), stateChanged(SessionState::failed),
                                      stateChanged(SessionState::idle)}));
        EXPECT_FALSE(t.store->device(newTabletID));

        // A late answer finds nothing to decide.
        const auto events = t.events.size();
        t.coordinator->approvePairing();
        t.coordinator->declinePairing();
        t.settle();
        EXPECT_EQ(t.events.size(), events);
        EXPECT_FALSE(t.store->device(newTabletID));
    }
}

// An answer while no request awaits one changes nothing, and the tablet, still connected,
// receives nothing.
TEST_F(ServerPairingTest, AnswerWithoutAPendingRequestDoesNothing) {
    using S = SessionState;
    for (const auto state : {S::securing, S::negotiating}) {
        for (const bool approve : {true, false}) {
            SCOPED_TRACE(std::string(rawValue(state)) + (approve ? " approve" : " decline"));
            ServerHarness t;
            t.coordinator->setPairingModeActive(true);
            // Securing is reached by an unpaired hello and negotiating by a paired session;
            // neither has a request pending.
            auto peer = state == S::securing ? unpairedAfterHello(t) : t.sessionIn(state);
            const auto seen = peer->received.size();
            const auto events = t.events.size();
            const auto sent = t.diagnostics->snapshot().framesSent;
            approve ? t.coordinator->approvePairing() : t.coordinator->declinePairing();
            // The pong is sent in order after anything the answer sent, so a pong as the only new
            // message shows that the answer sent nothing.
            t.deliver(*peer, Ping{5}); // answered after anything the answer might have sent
            ASSERT_TRUE(t.awaitMessage<Pong>(*peer, seen));
            EXPECT_EQ(peer->messages(seen), (std::vector<Message>{Pong{5}}));
            // Exactly one more frame sent in all: the pong.
            EXPECT_EQ(t.diagnostics->snapshot().framesSent, sent + 1);
            EXPECT_EQ(t.events.size(), events);
            EXPECT_EQ(t.state(), state);
            EXPECT_FALSE(t.store->device(newTabletID));
        }
    }
}

// A reinstalled tablet pairs again under its old identifier: the request says so, and
// approving replaces the old key.
TEST_F(ServerPairingTest, PairingAnAlreadyPairedDeviceSaysItReplacesItsKey) {
    // The identifier already has a stored key, as the old entry of a reinstalled tablet does.
    h.store->registerDevice(tabletID, "Pad", tabletKey);
    h.coordinator->setPairingModeActive(true);
    auto peer = h.connectForPairing();
    h.deliver(*peer, ServerHarness::hello(tabletID, "Pad"));
    h.deliver(*peer, PairRequest{tabletID, "Pad"});
    // The last flag is true because the identifier already has a stored key.
    EXPECT_EQ(h.events.back(), (Event{Event::PairingRequested{tabletID, "Pad", true}}));
    h.coordinator->approvePairing();
    ASSERT_TRUE(h.awaitMessage<PairConfirm>(*peer));
    const auto newKey = peer->all<PairConfirm>().front().deviceKey;
    // Approval issues a fresh key and overwrites the stored one.
    EXPECT_NE(newKey, tabletKey);
    EXPECT_EQ(h.store->readKey(tabletID), newKey);
    EXPECT_EQ(h.state(), SessionState::negotiating);
}

TEST_F(ServerPairingTest, OnlyTheDevicesOwnKeyMakesItsHelloPaired) {
    struct Row {
        const char* name;
        SecureTransport::PSK psk;
    };
    // Neither key is tabletID's own: one is the shared pairing key and the other belongs to a
    // different registered device.
    const std::vector<Row> rows = {
        {"pairing key", {std::string(DeviceKey::pairingIdentity), pairingKey}},
        {"another paired device's key", {DeviceKey::deviceIdentity(otherTabletID), otherTabletKey}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness t;
        t.store->registerDevice(tabletID, "Pad", tabletKey);
        t.store->registerDevice(otherTabletID, "Other", otherTabletKey);
        auto peer = t.connect(row.psk);
        t.deliver(*peer, ServerHarness::hello());
        // In both rows the hello claiming tabletID yields a bootstrap peer, stays in securing with
        // no session ID and gets no reply, just as a hello on the pairing key would.
        EXPECT_EQ(t.events.back(),
                  peerChanged(Coordinator::Peer{tabletID, "Pad", "iPadOS", ServerHarness::hello().capabilities, true}));
        EXPECT_EQ(t.state(), SessionState::securing);
        EXPECT_FALSE(t.coordinator->sessionID());
        t.settle();
        EXPECT_TRUE(peer->received.empty());
    }
}

TEST_F(ServerPairingTest, KeyThatCannotBeStoredRefusesThePairing) {
    // A directory named after the process ID keeps concurrent runs apart; it is emptied first in
    // case an earlier run left it behind.
    const auto base = std::filesystem::temp_directory_path() / ("quillsway-server-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    // A plain file named blocked sits where the key store needs a directory, so creating
    // blocked/keys fails when the approved key is written.
    std::ofstream(base / "blocked") << "a file where the key folder should be";
    // The harness gets a device store that keeps its secrets under that path and its metadata in
    // memory.
    ServerHarness t({}, std::make_shared<DeviceStore>(std::make_unique<FileSecretStore>(base / "blocked" / "keys"),
                                                      std::make_unique<InMemoryMetadataStore>()));
    t.coordinator->setPairingModeActive(true);
    auto peer = t.connectForPairing();
    t.deliver(*peer, ServerHarness::hello(newTabletID, "New Pad"));
    t.deliver(*peer, PairRequest{newTabletID, "New Pad"});
    t.coordinator->approvePairing();
    ASSERT_TRUE(t.runUntil([&] { return peer->closed(); }));
    EXPECT_EQ(peer->messages(), (std::vector<Message>{PairReject{"keychain_error"}}));
    // The failed write raises its own notice, and the failure of the attempt follows it.
    EXPECT_EQ(t.notices(), (std::vector<std::string>{"keychain_error", "failed:keychain_error"}));
    // No device entry is kept once its key could not be stored.
    EXPECT_TRUE(t.store->devices().empty());
    EXPECT_EQ(t.state(), SessionState::idle);
    std::filesystem::remove_all(base);
}

} // namespace
