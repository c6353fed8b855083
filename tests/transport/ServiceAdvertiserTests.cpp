/*
 * Tests ServiceAdvertiser's listener on loopback: which PSK identities it admits, how it binds,
 * when a new start changes keys in place or restarts, how stop and port conflicts behave, and that
 * spawned programs do not inherit its sockets. The fixture's handler turns events into a log and
 * keeps accepted connections and handshake failures in separate lists; start and handshakeWith
 * wrap the usual calls. handshakeWith dials with one key and counts only the outcome of that
 * attempt. It then cancels both ends, so the next attempt starts with a quiet listener.
 */
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp takes the environment as an argument; the test passes its own.
extern char** environ;

using namespace quillsway;
using namespace quillsway::test;

namespace {

const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto deviceB = psk("quillsway-dev-v1:0F1E2D3C-4B5A-4968-8776-5A4B3C2D1E0F", 0xB2);
const auto pairing = psk("quillsway-pair-v1", 0xC3);
const auto computerID = *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D");

class ServiceAdvertiserTest : public ::testing::Test {
public:
    void SetUp() override {
        // Events that match no branch are dropped, so log holds only ready, failure, connection
        // and stop entries. Handshake failures go to their own list.
        advertiser->setHandler([this](const ServiceAdvertiser::Event& event) {
            if (const auto* ready = std::get_if<ServiceAdvertiser::Event::Ready>(&event.value)) {
                log.push_back("ready");
                readyPort = ready->port;
            } else if (const auto* failed = std::get_if<ServiceAdvertiser::Event::Failed>(&event.value)) {
                log.push_back("failed:" + failed->reason);
            } else if (const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
                log.push_back("connection");
                accepted.push_back(incoming->connection);
            } else if (std::holds_alternative<ServiceAdvertiser::Event::Stopped>(event.value)) {
                log.push_back("stopped");
            } else if (const auto* refused = std::get_if<ServiceAdvertiser::Event::HandshakeFailed>(&event.value)) {
                handshakeFailures.push_back(refused->reason);
            }
        });
    }

    // Every start uses the same name and computer ID and a false last flag, so only keys and port
    // vary.
    void start(std::vector<SecureTransport::PSK> keys, std::uint16_t port = 0) {
        advertiser->start("Office", computerID, SecureTransport::fixedKeys(std::move(keys)), port, false);
    }

    // A client with `key` against the current listener; true when both sides
    // are open, false when the listener reported the handshake as failed.
    bool handshakeWith(const SecureTransport::PSK& key) {
        // Counts are taken before dialling, so the wait and the verdict look only at what this
        // attempt added.
        const auto before = accepted.size();
        const auto failuresBefore = handshakeFailures.size();
        auto client =
            ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", *advertiser->port()), key, false, io);
        Recorder clientEvents;
        clientEvents.attach(*client);
        client->start();
        // Waits until the client has finished and the server has either delivered a connection or
        // reported a refusal.
        EXPECT_TRUE(runUntil(io, [&] {
            return clientEvents.settled() && (accepted.size() > before || handshakeFailures.size() > failuresBefore);
        }));
        const bool delivered = accepted.size() > before;
        // Success also needs the server end to be still open and to name the identity the client
        // used.
        const bool ok = delivered && clientEvents.ready == 1 && accepted.back()->isOpen() &&
                        accepted.back()->pskIdentity() == key.identity;
        if (!delivered) {
            // A refused handshake must never have looked ready from the client's side.
            EXPECT_EQ(clientEvents.ready, 0);
        }
        client->cancel();
        if (delivered) accepted.back()->cancel();
        // Cancelling both ends and settling keeps one attempt's leftovers out of the next one.
        settle(io);
        return ok;
    }

    asio::io_context io;
    std::shared_ptr<ServiceAdvertiser> advertiser = ServiceAdvertiser::create(io);
    std::vector<std::string> log;
    std::uint16_t readyPort = 0;
    std::vector<std::shared_ptr<FramedConnection>> accepted;
    std::vector<std::string> handshakeFailures;
};

TEST_F(ServiceAdvertiserTest, ListenerWithThreeKeysAdmitsEachIdentity) {
    start({deviceA, deviceB, pairing});
    EXPECT_TRUE(advertiser->isRunning());
    ASSERT_TRUE(runUntil(io, [&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"ready"});
    EXPECT_NE(readyPort, 0);
    EXPECT_EQ(advertiser->port(), readyPort);
    for (const auto& key : {deviceA, deviceB, pairing}) EXPECT_TRUE(handshakeWith(key)) << key.identity;
    // This is the same identity with lowercase hex. Identities match exactly, so it is refused,
    // and it is the only failure across the four attempts.
    EXPECT_FALSE(handshakeWith(psk("quillsway-dev-v1:6a1f0c2e-9d3b-4e5a-8f70-1b2c3d4e5f60", 0xA1)));
    EXPECT_EQ(handshakeFailures.size(), 1u);
}

// A listener nobody on the network may reach binds the loopback address alone; by default
// every address.
TEST_F(ServiceAdvertiserTest, LoopbackOnlyListenerBindsNothingElse) {
    // The second pass changes the interface choice, which restarts the listener on the other
    // address.
    for (const bool loopbackOnly : {true, false}) {
        SCOPED_TRACE(loopbackOnly);
        advertiser->setLoopbackOnly(loopbackOnly);
        start({deviceA});
        ASSERT_TRUE(runUntil(io, [&] { return advertiser->localEndpoint().has_value(); }));
        const auto address = advertiser->localEndpoint()->address();
        // Loopback-only binds a loopback address; otherwise the listener binds the unspecified
        // address.
        EXPECT_EQ(address.is_loopback(), loopbackOnly) << address.to_string();
        EXPECT_EQ(address.is_unspecified(), !loopbackOnly) << address.to_string();
        EXPECT_TRUE(handshakeWith(deviceA));
    }
}

// A new key set changes nothing but the keys; another name, port or interface choice
// restarts the listener.
TEST_F(ServiceAdvertiserTest, NewKeysReachTheRunningListenerInPlace) {
    start({deviceA});
    ASSERT_TRUE(runUntil(io, [&] { return log.size() == 1; }));
    const auto port = readyPort;
    // Same name, port 0 and flag, but other keys: no event follows and the port stays the same.
    start({deviceB});
    settle(io);
    EXPECT_EQ(log, std::vector<std::string>{"ready"});
    EXPECT_EQ(advertiser->port(), port);
    EXPECT_TRUE(handshakeWith(deviceB));
    // The old key is gone from the running listener, not just joined by the new one.
    EXPECT_FALSE(handshakeWith(deviceA));

    log.clear();
    // A new name restarts the listener, which logs stopped and then ready.
    advertiser->start("Elsewhere", computerID, SecureTransport::fixedKeys({deviceA}), 0, false);
    ASSERT_TRUE(runUntil(io, [&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"stopped", "ready"}));
    EXPECT_TRUE(handshakeWith(deviceA));
}

TEST_F(ServiceAdvertiserTest, StoppingLeavesNothingListening) {
    start({deviceA});
    ASSERT_TRUE(runUntil(io, [&] { return log.size() == 1; }));
    const auto oldPort = readyPort;
    advertiser->stop();
    settle(io);
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "stopped"}));
    EXPECT_FALSE(advertiser->isRunning());
    EXPECT_FALSE(advertiser->port());

    asio::ip::tcp::socket probe(io);
    asio::error_code error;
    // Nothing listens on the old port any more, so the connect is refused.
    probe.connect({asio::ip::make_address("127.0.0.1"), oldPort}, error);
    EXPECT_EQ(error, asio::error::connection_refused);

    // A second stop on a stopped advertiser adds no event.
    advertiser->stop();
    settle(io);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(ServiceAdvertiserTest, RequestedPortIsUsedAndATakenPortFailsWithTheSystemReason) {
    // Holding an ephemeral IPv4 port makes that port unavailable to the advertiser.
    asio::ip::tcp::acceptor holder(io, {asio::ip::tcp::v4(), 0});
    const auto taken = holder.local_endpoint().port();
    start({deviceA}, taken);
    // The bind failure is already known when start returns, before the loop has run.
    EXPECT_FALSE(advertiser->isRunning());
    ASSERT_TRUE(runUntil(io, [&] { return !log.empty(); }));
    // The reason is the system's text for the bind error.
    EXPECT_EQ(log, std::vector<std::string>{"failed:Address already in use"});

    holder.close();
    log.clear();
    // Once the port is freed, the same requested port is bound and reported in Ready.
    start({deviceA}, taken);
    ASSERT_TRUE(runUntil(io, [&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"ready"});
    EXPECT_EQ(readyPort, taken);
    EXPECT_TRUE(handshakeWith(deviceA));
}

// A key TLS cannot carry refuses the handshakes that name it, and nothing else.
TEST_F(ServiceAdvertiserTest, KeyThatCannotBeUsedRefusesOnlyItsHandshakes) {
    // deviceA's identity is given an empty key, yet the listener still becomes ready.
    start({SecureTransport::PSK{deviceA.identity, {}}, deviceB});
    ASSERT_TRUE(runUntil(io, [&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"ready"});
    EXPECT_FALSE(handshakeWith(deviceA));
    EXPECT_TRUE(handshakeWith(deviceB));
}

TEST_F(ServiceAdvertiserTest, ConnectionsWithoutAHandlerAreDroppedUnstarted) {
    // With an empty handler, the advertiser has nowhere to deliver new connections.
    advertiser->setHandler({});
    start({deviceA});
    ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
    auto client =
        ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", *advertiser->port()), deviceA, false, io);
    Recorder clientEvents;
    clientEvents.attach(*client);
    client->start();
    // The client sees only a terminal event and never reaches ready.
    ASSERT_TRUE(runUntil(io, [&] { return clientEvents.terminal > 0; }));
    EXPECT_EQ(clientEvents.ready, 0);
}

// A program the app starts (xdg-open and the browser it opens) outlives what the app
// closes unless our sockets are close-on-exec: it would keep the port taken and a
// disconnected tablet's connection open.
TEST_F(ServiceAdvertiserTest, AProgramStartedMeanwhileHoldsNeitherTheListenerNorASession) {
    start({deviceA});
    ASSERT_TRUE(runUntil(io, [&] { return !log.empty(); }));
    auto client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", readyPort), deviceA, false, io);
    Recorder clientEvents;
    clientEvents.attach(*client);
    client->start();
    ASSERT_TRUE(runUntil(io, [&] { return clientEvents.ready == 1 && accepted.size() == 1; }));

    // `cat` waits on a pipe we hold, inheriting whatever is not close-on-exec.
    int input[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the copy that dup2 places on its
    // stdin, which is inheritable.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // cat reads stdin until every write end is closed, so it stays alive while the parent holds
    // input[1].
    char* argv[] = {const_cast<char*>("cat"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    // The child's own descriptors say it holds no socket at all. (Binding the port again
    // would also tell, but on a busy machine another program's connection may take the
    // freed port first.)
    std::vector<std::string> sockets;
    // Each fd entry of the child is a symlink, and sockets read as "socket:". A read error leaves
    // an empty target, which is not counted.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.starts_with("socket:")) sockets.push_back(fd.path().filename().string() + " -> " + target);
    }
    // An empty list means neither the listening socket nor the session's socket survived the exec.
    EXPECT_EQ(sockets, std::vector<std::string>{});

    accepted.front()->cancel();
    advertiser->stop();
    // Cancelling the server end and stopping the listener must end the client's session while the
    // child is still running.
    EXPECT_TRUE(runUntil(io, [&] { return clientEvents.terminal == 1; }));

    ::close(input[1]);
    // Closing the write end gives cat end of file, and waitpid then reaps it.
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace
