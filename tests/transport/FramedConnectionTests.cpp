/*
 * Exercises FramedConnection over real loopback connections with pre-shared keys. A LoopbackServer
 * accepts with a set of keys, ConnectionFactory::connect builds the client, and Recorder objects
 * count each side's readiness, frames, failure, cancellation, terminal events and events after the
 * terminal one. open() builds a fresh server and client and runs the loop until both sides have
 * settled, so a test starts from a finished handshake. Tests that must act before start, or before
 * the handshake ends, build the pair by hand instead.
 */
#include "transport/ConnectionFactory.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/TransportTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

// Three keys with distinct identities and fill bytes; open() gives the server all three by
// default.
const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto deviceB = psk("quillsway-dev-v1:0F1E2D3C-4B5A-4968-8776-5A4B3C2D1E0F", 0xB2);
const auto pairing = psk("quillsway-pair-v1", 0xC3);

class FramedConnectionTest : public ::testing::Test {
public:
    // Connects a client with `key` to a fresh server holding `serverKeys`.
    void open(const SecureTransport::PSK& key,
              std::vector<SecureTransport::PSK> serverKeys = {deviceA, deviceB, pairing}) {
        server = std::make_unique<LoopbackServer>(io, std::move(serverKeys));
        client = ConnectionFactory::connect(server->endpoint(), key, false, io);
        clientEvents.attach(*client);
        client->start();
        // Both sides are awaited because the server's connection and recorder only exist once it
        // has accepted.
        ASSERT_TRUE(runUntil(io, [&] {
            return clientEvents.settled() && !server->recorders.empty() && server->recorders[0]->settled();
        }));
    }
    // at(0) throws instead of reading past the end if the server never accepted a connection.
    FramedConnection& serverSide() { return *server->connections.at(0); }
    Recorder& serverEvents() { return *server->recorders.at(0); }

    asio::io_context io;
    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<FramedConnection> client;
    Recorder clientEvents;
};

TEST_F(FramedConnectionTest, EachInstalledIdentityCompletesTheHandshakeUnderItsOwnName) {
    for (const auto& key : {deviceA, deviceB, pairing}) {
        SCOPED_TRACE(key.identity);
        // Each case resets the client recorder, and open() replaces the server and client.
        clientEvents = {};
        open(key);
        EXPECT_EQ(clientEvents.ready, 1);
        EXPECT_EQ(serverEvents().ready, 1);
        EXPECT_EQ(client->pskIdentity(), key.identity);
        EXPECT_EQ(serverSide().pskIdentity(), key.identity);
        // The client describes its peer by the server's address and port. The server sees an
        // ephemeral client port, so only the prefix is checked there.
        EXPECT_EQ(client->remoteDescription(), "127.0.0.1:" + std::to_string(server->port()));
        EXPECT_EQ(serverSide().remoteDescription().rfind("127.0.0.1:", 0), 0u);
        // The loop waits for the server's terminal event, so each case ends on a finished
        // connection before the next open() replaces it.
        client->cancel();
        ASSERT_TRUE(runUntil(io, [&] { return serverEvents().terminal > 0; }));
    }
}

TEST_F(FramedConnectionTest, KeysThatDoNotMatchFailOnBothSidesWithTheTlsReason) {
    struct Case {
        const char* name;
        SecureTransport::PSK key;
        const char* clientReason;
    };
    // A known identity with the wrong key fails record authentication. An unknown identity fails
    // lookup, and so does the same identity in lower case, which shows identities are compared
    // case-sensitively.
    const Case cases[] = {
        {"wrong key", psk(deviceA.identity, 0x55), "bad record mac"},
        {"unknown identity", psk("quillsway-dev-v1:11111111-2222-3333-4444-555555555555", 0xA1),
         "unknown psk identity"},
        {"lower-case identity", psk("quillsway-dev-v1:6a1f0c2e-9d3b-4e5a-8f70-1b2c3d4e5f60", 0xA1),
         "unknown psk identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clientEvents = {};
        open(c.key);
        ASSERT_TRUE(runUntil(io, [&] { return clientEvents.terminal > 0 && serverEvents().terminal > 0; }));
        EXPECT_EQ(clientEvents.ready, 0);
        EXPECT_EQ(serverEvents().ready, 0);
        ASSERT_TRUE(clientEvents.failure);
        EXPECT_NE(clientEvents.failure->find(c.clientReason), std::string::npos) << *clientEvents.failure;
        EXPECT_TRUE(serverEvents().failure);
        // A failed handshake reports no identity.
        EXPECT_FALSE(client->pskIdentity());
    }
}

TEST_F(FramedConnectionTest, FramesOfEverySizeUpToTheLimitArriveWholeAndInOrder) {
    open(deviceA);
    // The payloads cover an empty frame, one byte, exactly 65536 bytes (the largest allowed, since
    // 65537 is refused below) and a 15-byte JSON text.
    const std::vector<Bytes> payloads = {Bytes{}, Bytes{0x7F}, Bytes(65536, 0x42), bytesOf("{\"type\":\"ping\"}")};
    int completed = 0;
    for (const auto& payload : payloads) {
        client->send(payload, [&](const std::optional<std::string>& error) {
            EXPECT_FALSE(error);
            ++completed;
        });
        serverSide().send(payload);
    }
    // Read right after the sends return and before the loop runs. Each frame costs its payload
    // plus a four-byte header: 4 × 4 + 0 + 1 + 65536 + 15 = 65568 bytes.
    EXPECT_EQ(client->inFlightBytes(), 4 * 4 + 1 + 65536 + 15);
    ASSERT_TRUE(runUntil(io, [&] { return clientEvents.frames.size() == 4 && serverEvents().frames.size() == 4; }));
    // Frames must arrive whole and in send order in both directions, because both sides sent the
    // same sequence.
    EXPECT_EQ(serverEvents().frames, payloads);
    EXPECT_EQ(clientEvents.frames, payloads);
    ASSERT_TRUE(runUntil(io, [&] { return completed == 4; }));
    EXPECT_EQ(client->inFlightBytes(), 0);
    EXPECT_EQ(serverSide().inFlightBytes(), 0);
}

TEST_F(FramedConnectionTest, OversizedPayloadIsRefusedWithoutTouchingTheConnection) {
    open(deviceA);
    std::optional<std::string> refusal;
    // 65537 is one byte over the limit. value_or turns a success into "none", so a missing refusal
    // would be visible.
    client->send(Bytes(65537, 1), [&](const std::optional<std::string>& error) { refusal = error.value_or("none"); });
    // The refused frame never enters the queue, and the later send still reaches the server.
    EXPECT_EQ(client->inFlightBytes(), 0);
    client->send(bytesOf("after"));
    ASSERT_TRUE(runUntil(io, [&] { return refusal && serverEvents().frames.size() == 1; }));
    EXPECT_EQ(*refusal, "frame_too_large");
    EXPECT_EQ(serverEvents().frames[0], bytesOf("after"));
    EXPECT_EQ(clientEvents.terminal, 0);
}

// Nothing completes while the loop does not run, so the queue holds exactly
// what was sent: the limit itself is allowed, one byte more ends the
// connection once, after `send` has returned.
TEST_F(FramedConnectionTest, SendQueueFullEndsTheConnectionOnceAndFailsEveryQueuedSend) {
    open(deviceA);
    constexpr std::size_t frames = 16;
    static_assert(FramedConnection::sendQueueLimitBytes % frames == 0);
    // Each frame costs its payload plus four header bytes, so 16 frames of L/16 − 4 bytes total
    // exactly L, the queue limit. The static_assert guarantees that L/16 divides evenly.
    const Bytes payload(FramedConnection::sendQueueLimitBytes / frames - 4, 0x51);
    std::vector<std::optional<std::string>> results;
    const auto record = [&](const std::optional<std::string>& error) { results.push_back(error.value_or("ok")); };
    for (std::size_t i = 0; i < frames; ++i) client->send(payload, record);
    // A queue filled exactly to the limit is allowed.
    EXPECT_EQ(client->inFlightBytes(), FramedConnection::sendQueueLimitBytes);
    // Settling here proves a full but not overflowing queue leaves the connection alive, and every
    // one of the 16 sends succeeds.
    settle(io);
    EXPECT_EQ(clientEvents.terminal, 0);
    ASSERT_TRUE(runUntil(io, [&] { return results.size() == frames; }));
    EXPECT_EQ(results, std::vector<std::optional<std::string>>(frames, "ok"));

    results.clear();
    for (std::size_t i = 0; i < frames; ++i) client->send(payload, record);
    // One more frame (1 + 4 bytes) overflows. The terminal event must not be delivered from inside
    // send.
    client->send(Bytes{1}, record);
    EXPECT_EQ(clientEvents.terminal, 0);
    // A send after the overflow is also accepted by the call and later failed with the same
    // reason.
    client->send(Bytes{2}, record);
    ASSERT_TRUE(runUntil(io, [&] { return results.size() == frames + 2 && clientEvents.terminal > 0; }));
    settle(io);
    // Cancelling after the failure must not produce a second terminal event or anything after it.
    client->cancel();
    settle(io);
    EXPECT_EQ(clientEvents.failure, "send_queue_full");
    EXPECT_EQ(clientEvents.terminal, 1);
    EXPECT_EQ(clientEvents.afterTerminal, 0);
    // All 18 completions fail with the queue-full reason, including the 16 that fitted, and the
    // queue is emptied.
    EXPECT_EQ(results, std::vector<std::optional<std::string>>(frames + 2, "send_queue_full"));
    EXPECT_EQ(client->inFlightBytes(), 0);
    ASSERT_TRUE(runUntil(io, [&] { return serverEvents().terminal > 0; }));
}

TEST_F(FramedConnectionTest, SendsIssuedBeforeReadyLeaveOnceTheHandshakeIsDone) {
    // The pair is built by hand so a send can be issued before start.
    server = std::make_unique<LoopbackServer>(io, std::vector{deviceA});
    client = ConnectionFactory::connect(server->endpoint(), deviceA, false, io);
    clientEvents.attach(*client);
    client->send(bytesOf("early"));
    client->start();
    // The second start must not open another connection; the server holding a single connection
    // checks that.
    client->start();
    ASSERT_TRUE(runUntil(io, [&] { return !server->recorders.empty() && serverEvents().frames.size() == 1; }));
    EXPECT_EQ(serverEvents().frames[0], bytesOf("early"));
    EXPECT_EQ(clientEvents.ready, 1);
    EXPECT_EQ(server->connections.size(), 1u);
}

// Each ending gives each side exactly one terminal event, and nothing after
// it, not even when the owner cancels afterwards.
TEST_F(FramedConnectionTest, EveryEndingDeliversExactlyOneTerminalEvent) {
    struct Case {
        const char* name;
        std::function<void(FramedConnectionTest&)> end;
    };
    const Case cases[] = {
        {"client cancels", [](FramedConnectionTest& t) { t.client->cancel(); }},
        {"server cancels", [](FramedConnectionTest& t) { t.serverSide().cancel(); }},
        {"client cancels twice while sending",
         [](FramedConnectionTest& t) {
             // A large send is pending when the client cancels twice; the second cancel must add
             // nothing.
             t.client->send(Bytes(65536, 3));
             t.client->cancel();
             t.client->cancel();
         }},
        {"client drops the connection", [](FramedConnectionTest& t) { t.client.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clientEvents = {};
        open(deviceA);
        c.end(*this);
        ASSERT_TRUE(
            runUntil(io, [&] { return serverEvents().terminal > 0 && (!client || clientEvents.terminal > 0); }));
        // Cancelling again after the end must deliver nothing more to either recorder.
        if (client) client->cancel();
        serverSide().cancel();
        settle(io);
        EXPECT_EQ(serverEvents().cancelled, 1);
        EXPECT_EQ(serverEvents().terminal, 1);
        EXPECT_EQ(serverEvents().afterTerminal, 0);
        if (client) {
            EXPECT_EQ(clientEvents.cancelled, 1);
            EXPECT_EQ(clientEvents.terminal, 1);
            EXPECT_EQ(clientEvents.afterTerminal, 0);
            EXPECT_EQ(client->inFlightBytes(), 0);
        }
    }
}

TEST_F(FramedConnectionTest, CancelBeforeReadyEndsWithCancelledOnly) {
    server = std::make_unique<LoopbackServer>(io, std::vector{deviceA});
    client = ConnectionFactory::connect(server->endpoint(), deviceA, false, io);
    clientEvents.attach(*client);
    int completions = 0;
    // The queued send must complete with an error rather than be dropped silently.
    client->send(bytesOf("never"), [&](const std::optional<std::string>& error) {
        EXPECT_TRUE(error);
        ++completions;
    });
    client->start();
    // Cancelling right after start ends the connection before the handshake can finish.
    client->cancel();
    ASSERT_TRUE(runUntil(io, [&] { return clientEvents.terminal > 0 && completions == 1; }));
    settle(io);
    EXPECT_EQ(clientEvents.cancelled, 1);
    EXPECT_EQ(clientEvents.ready, 0);
    EXPECT_EQ(clientEvents.afterTerminal, 0);
    EXPECT_EQ(client->inFlightBytes(), 0);
}

TEST(ConnectionFactoryTest, EndpointTakesOnlyANonEmptyHostAndAPortInRange) {
    struct Case {
        std::string host;
        std::int64_t port;
        bool accepted;
    };
    // An empty host and the ports −1 and 65536 are refused. Ports 0 and 65535 are accepted, so any
    // port from 0 through 65535 passes with a non-empty host.
    for (const auto& c : {Case{"", 5555, false}, Case{"mac.local", -1, false}, Case{"mac.local", 65536, false},
                          Case{"mac.local", 0, true}, Case{"10.0.0.2", 65535, true}}) {
        const auto endpoint = ConnectionFactory::endpoint(c.host, c.port);
        EXPECT_EQ(endpoint.has_value(), c.accepted) << c.host << ":" << c.port;
        if (endpoint) {
            EXPECT_EQ(std::get<Endpoint::HostPort>(endpoint->value),
                      (Endpoint::HostPort{c.host, static_cast<std::uint16_t>(c.port)}));
        }
    }
}

TEST_F(FramedConnectionTest, ServiceEndpointConnectsThroughTheResolverAndFailsWithIt) {
    server = std::make_unique<LoopbackServer>(io, std::vector{deviceA});
    const Endpoint service{Endpoint::Service{"Office", "_quillsway._tcp", "local"}};

    // The lambda replaces service lookup. Posting done delivers the result on a later turn, as a
    // real lookup would, and a nullopt endpoint with a reason fails the connection with that
    // reason.
    auto unresolved = ConnectionFactory::connect(service, deviceA, false, io, [&](const Endpoint::Service&, auto done) {
        asio::post(io, [done] { done(std::nullopt, "no such service"); });
    });
    Recorder unresolvedEvents;
    unresolvedEvents.attach(*unresolved);
    // Before resolving, the connection describes its peer by the service's full name.
    EXPECT_EQ(unresolved->remoteDescription(), "Office._quillsway._tcp.local");
    unresolved->start();

    std::string asked;
    const std::uint16_t port = server->port();
    client = ConnectionFactory::connect(service, deviceA, false, io, [&](const Endpoint::Service& wanted, auto done) {
        asked = wanted.name;
        // Resolving to the loopback server's port lets the handshake complete, and asked records
        // which service name was looked up.
        asio::post(io, [done, port] { done(Endpoint::HostPort{"127.0.0.1", port}, ""); });
    });
    clientEvents.attach(*client);
    client->start();
    ASSERT_TRUE(runUntil(io, [&] { return unresolvedEvents.terminal > 0 && clientEvents.ready > 0; }));
    EXPECT_EQ(unresolvedEvents.failure, "no such service");
    EXPECT_EQ(asked, "Office");
}

// A peer that accepts TCP and then says nothing holds nobody for more than
// the connection timeout.
TEST_F(FramedConnectionTest, SilentPeerTimesOutAfterTenSeconds) {
    // This acceptor takes the TCP connection but never answers, so the handshake stalls.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket held(io);
    // held keeps the accepted socket open, so the peer stays silent instead of closing the
    // connection.
    silent.async_accept(held, [](const asio::error_code&) {});
    client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", silent.local_endpoint().port()),
                                        deviceA, false, io);
    clientEvents.attach(*client);
    const auto begin = std::chrono::steady_clock::now();
    client->start();
    ASSERT_TRUE(runUntil(
        io, [&] { return clientEvents.terminal > 0; }, std::chrono::seconds(15)));
    // The failure must not arrive before SecureTransport::connectionTimeout. The 15 s cap on
    // runUntil leaves room above that timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, SecureTransport::connectionTimeout);
    EXPECT_EQ(clientEvents.failure, "Connection timed out");
    settle(io);
    EXPECT_EQ(clientEvents.terminal, 1);
}

TEST_F(FramedConnectionTest, RefusedConnectionFailsOnce) {
    // Binding and then closing the acceptor leaves a port with nothing listening on it.
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port), deviceA, false, io);
    clientEvents.attach(*client);
    client->start();
    ASSERT_TRUE(runUntil(io, [&] { return clientEvents.terminal > 0; }));
    settle(io);
    EXPECT_EQ(clientEvents.failure, "Connection refused");
    EXPECT_EQ(clientEvents.terminal, 1);
    EXPECT_EQ(clientEvents.afterTerminal, 0);
}

} // namespace
