// Hostile and broken peers against the listener and its connections.
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

// The device key that the listener knows: this identity with a 32-byte secret of 0xA1 bytes, since
// the psk helper repeats the fill byte 32 times.
const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto computerID = *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D");

// A TLS peer that writes whatever bytes a test wants, framed or not.
class RawTlsClient {
public:
    // Uses the listener's own key unless a test passes another one, which lets a handshake be
    // refused on purpose.
    explicit RawTlsClient(asio::io_context& io, SecureTransport::PSK key = deviceA)
        : io_(io),
          parameters_(SecureTransport::clientParameters(std::move(key), false)),
          stream_(io, parameters_.tls->context()) {}

    // Chains a TCP connect to a client TLS handshake. Either path sets done, so the wait ends on
    // the first error or on success. It returns true only when runUntil sees done before its limit
    // and no step has failed.
    bool handshake(std::uint16_t port) {
        bool done = false;
        asio::error_code result;
        stream_.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](const asio::error_code& e) {
            if (e) {
                result = e;
                done = true;
                return;
            }
            stream_.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& h) {
                result = h;
                done = true;
            });
        });
        return runUntil(io_, [&] { return done; }) && !result;
    }

    bool write(const Bytes& bytes) {
        bool done = false;
        asio::error_code result;
        // async_write finishes only when every byte is written or an error occurs, so a true
        // result means the whole buffer left.
        asio::async_write(stream_, asio::buffer(bytes), [&](const asio::error_code& e, std::size_t) {
            result = e;
            done = true;
        });
        return runUntil(io_, [&] { return done; }) && !result;
    }

    // Closes with a TCP reset instead of an orderly close.
    void reset() {
        stream_.next_layer().set_option(asio::socket_base::linger(true, 0));
        stream_.next_layer().close();
    }
    void close() { stream_.next_layer().close(); }

private:
    asio::io_context& io_;
    SecureTransport::Parameters parameters_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

class TransportFaultTest : public ::testing::Test {
public:
    void SetUp() override {
        // The recorder takes over each connection before it is started, so no event is missed, and
        // the connection is kept in connections so it stays alive. Refused handshakes are recorded
        // only by their reason.
        advertiser->setHandler([this](const ServiceAdvertiser::Event& event) {
            if (const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
                recorders.push_back(std::make_unique<Recorder>());
                recorders.back()->takeOver(*incoming->connection);
                incoming->connection->start();
                connections.push_back(incoming->connection);
            } else if (const auto* refused = std::get_if<ServiceAdvertiser::Event::HandshakeFailed>(&event.value)) {
                handshakeFailures.push_back(refused->reason);
            }
        });
        // Port 0 lets the system choose the port, so the test waits until the advertiser reports
        // the one it got.
        advertiser->start("Office", computerID, SecureTransport::fixedKeys({deviceA}), 0, false);
        ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
        port = *advertiser->port();
    }

    // Stays false until at least expected server connections exist and each has had a Failed or
    // Cancelled event. One connection that has not ended keeps the wait going.
    bool allServerSidesEnded(std::size_t expected) {
        if (recorders.size() < expected) return false;
        for (const auto& r : recorders) {
            if (r->terminal == 0) return false;
        }
        return true;
    }

    // Also after the owner cancels the ended connections.
    void expectOneTerminalEach() {
        // Cancelling a connection that has already ended must add no second terminal event and
        // nothing after it; settle gives any late event time to show.
        for (const auto& connection : connections) connection->cancel();
        settle(io);
        for (const auto& r : recorders) {
            EXPECT_EQ(r->terminal, 1);
            EXPECT_EQ(r->afterTerminal, 0);
        }
    }

    // A fresh client still gets through and exchanges a frame.
    void expectListenerStillServes() {
        const auto before = recorders.size();
        auto client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port), deviceA, false, io);
        Recorder clientEvents;
        clientEvents.attach(*client);
        client->start();
        client->send(bytesOf("still here"));
        // Waits for a server side that is new since this call and carries exactly this one frame.
        ASSERT_TRUE(runUntil(io, [&] { return recorders.size() > before && recorders.back()->frames.size() == 1; }));
        EXPECT_EQ(recorders.back()->frames[0], bytesOf("still here"));
        client->cancel();
        // The client's cancel must reach the server as one terminal event.
        ASSERT_TRUE(runUntil(io, [&] { return recorders.back()->terminal == 1; }));
    }

    asio::io_context io;
    std::shared_ptr<ServiceAdvertiser> advertiser = ServiceAdvertiser::create(io);
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::shared_ptr<FramedConnection>> connections;
    std::vector<std::string> handshakeFailures;
    std::uint16_t port = 0;
};

// Peers that never complete a handshake with a key of ours: the owner hears
// of each once, with the reason, and never gets a connection.
TEST_F(TransportFaultTest, HandshakesThatNeverCompleteAreReportedAndNeverDelivered) {
    struct Case {
        const char* name;
        std::function<void(TransportFaultTest&, asio::ip::tcp::socket&)> act;
        // Because std::string::find("") returns 0, an empty reason matches any text in the check
        // below.
        std::string reason; // empty: any reason
    };
    const auto writeRaw = [](const std::string& bytes) {
        return [bytes](TransportFaultTest&, asio::ip::tcp::socket& raw) { asio::write(raw, asio::buffer(bytes)); };
    };
    Bytes noise(300);
    // A fixed byte pattern, so the case is the same on every run.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 97 + 13);
    const Case cases[] = {
        {"plain text instead of TLS", writeRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "http request"},
        {"random bytes instead of TLS", writeRaw(std::string(noise.begin(), noise.end())), ""},
        {"close in the middle of the handshake",
         [](TransportFaultTest&, asio::ip::tcp::socket& raw) {
             asio::write(raw, asio::buffer(std::string("\x16\x03\x01\x02\x00\x01", 6)));
             raw.close();
         },
         ""},
        {"silent past the deadline", [](TransportFaultTest&, asio::ip::tcp::socket&) {}, "Connection timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of exactly one belongs to this peer alone.
        handshakeFailures.clear();
        asio::ip::tcp::socket raw(io);
        raw.connect({asio::ip::make_address("127.0.0.1"), port});
        const auto begin = std::chrono::steady_clock::now();
        // The silent case does nothing here, so it can end only through the listener's handshake
        // deadline.
        c.act(*this, raw);
        ASSERT_TRUE(runUntil(io, [&] { return !handshakeFailures.empty(); }));
        settle(io);
        ASSERT_EQ(handshakeFailures.size(), 1u);
        EXPECT_NE(handshakeFailures[0].find(c.reason), std::string::npos) << handshakeFailures[0];
        // The timeout must come no sooner than the deadline, measured from the connect.
        if (c.reason == "Connection timed out") {
            EXPECT_GE(std::chrono::steady_clock::now() - begin, SecureTransport::acceptedHandshakeTimeout);
        }
        // When the test has not closed the socket itself, the listener must have closed its end. A
        // read then returns eof or a reset and does not hang.
        if (raw.is_open()) {
            char byte = 0;
            asio::error_code closed;
            raw.read_some(asio::buffer(&byte, 1), closed);
            EXPECT_TRUE(closed == asio::error::eof || closed == asio::error::connection_reset) << closed.message();
        }
    }

    // The first key pairs the known identity with a different secret; the second pairs an unknown
    // identity with the right secret.
    const std::pair<SecureTransport::PSK, std::string> keys[] = {
        {psk(deviceA.identity, 0x55), "cipher operation failed"},
        {psk("quillsway-dev-v1:11111111-2222-3333-4444-555555555555", 0xA1), "psk identity not found"},
    };
    for (const auto& [key, reason] : keys) {
        SCOPED_TRACE(reason);
        RawTlsClient peer(io, key);
        handshakeFailures.clear();
        EXPECT_FALSE(peer.handshake(port));
        ASSERT_TRUE(runUntil(io, [&] { return !handshakeFailures.empty(); }));
        settle(io);
        ASSERT_EQ(handshakeFailures.size(), 1u);
        EXPECT_NE(handshakeFailures[0].find(reason), std::string::npos) << handshakeFailures[0];
    }

    // None of the six refused peers may have reached the owner as a connection.
    EXPECT_TRUE(recorders.empty());
    expectListenerStillServes();
}

TEST_F(TransportFaultTest, PeersThatBreakOffEndWithOneTerminalEventAndNoFrame) {
    struct Case {
        const char* name;
        std::function<void(TransportFaultTest&)> act;
        // With nullopt the peer must end in an orderly way; with an empty string any failure text
        // passes.
        std::optional<std::string> failure; // absent: an orderly end; empty: any failure
    };
    const Case cases[] = {
        {"close in the middle of a frame",
         [](TransportFaultTest& t) {
             RawTlsClient peer(t.io);
             ASSERT_TRUE(peer.handshake(t.port));
             // The header 0,0,0,100 declares 100 bytes, big-endian as in the reassembly test.
             // Resizing to 54 adds only 50 body bytes, so the close comes halfway through the
             // body.
             Bytes half = {0, 0, 0, 100};
             half.resize(54, 0x20);
             ASSERT_TRUE(peer.write(half));
             peer.close();
             ASSERT_TRUE(runUntil(t.io, [&] { return t.allServerSidesEnded(1); }));
         },
         std::nullopt},
        {"reset after the handshake",
         [](TransportFaultTest& t) {
             RawTlsClient peer(t.io);
             ASSERT_TRUE(peer.handshake(t.port));
             // Waits until the server side is ready, so the reset hits an established connection
             // and not the handshake.
             ASSERT_TRUE(runUntil(t.io, [&] { return !t.recorders.empty() && t.recorders[0]->ready == 1; }));
             peer.reset();
             ASSERT_TRUE(runUntil(t.io, [&] { return t.allServerSidesEnded(1); }));
         },
         std::string("Connection reset by peer")},
        {"header declaring one byte over the limit, no body",
         [](TransportFaultTest& t) {
             RawTlsClient peer(t.io);
             ASSERT_TRUE(peer.handshake(t.port));
             // Read big-endian, this header declares 0x00010001 = 65537 bytes and sends no body
             // after it.
             ASSERT_TRUE(peer.write(Bytes{0x00, 0x01, 0x00, 0x01}));
             ASSERT_TRUE(runUntil(t.io, [&] { return t.allServerSidesEnded(1); }));
         },
         std::string("frame_too_large")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so index 0 always belongs to this case's peer.
        recorders.clear();
        connections.clear();
        c.act(*this);
        ASSERT_EQ(recorders.size(), 1u);
        expectOneTerminalEach();
        EXPECT_TRUE(recorders[0]->frames.empty());
        if (c.failure) {
            ASSERT_TRUE(recorders[0]->failure);
            EXPECT_NE(recorders[0]->failure->find(*c.failure), std::string::npos) << *recorders[0]->failure;
        } else {
            // An orderly end may arrive as a failure or as a cancel, but not as neither.
            EXPECT_TRUE(recorders[0]->failure || recorders[0]->cancelled == 1);
        }
    }
    expectListenerStillServes();
}

// A peer that never reads: once the socket buffers are full the queue
// grows to its limit, and the connection then ends once, every send answered.
TEST_F(TransportFaultTest, PeerThatNeverReadsEndsTheConnectionOnceWhenTheSendQueueIsFull) {
    RawTlsClient peer(io);
    ASSERT_TRUE(peer.handshake(port));
    ASSERT_TRUE(runUntil(io, [&] { return !recorders.empty(); }));
    auto& server = *connections[0];
    auto& events = *recorders[0];
    // 16 KiB per send, so the limit check below counts whole replies.
    const Bytes reply(16 * 1024, 0x50);
    std::size_t sent = 0;
    std::vector<std::string> errors;
    std::size_t succeeded = 0;
    // Sends until the connection ends, with a cap of 10,000 sends in case it never does.
    while (events.terminal == 0 && sent < 10'000) {
        server.send(reply, [&](const std::optional<std::string>& error) {
            if (error) {
                errors.push_back(*error);
            } else {
                ++succeeded;
            }
        });
        ++sent;
        // restart is needed because poll returns without running once the io_context has stopped.
        // Polling never blocks, so queued writes make progress between sends.
        io.restart();
        io.poll();
    }
    // Every send, including those refused after the end, must have had its callback called exactly
    // once.
    ASSERT_TRUE(runUntil(io, [&] { return succeeded + errors.size() == sent; }));
    expectOneTerminalEach();
    EXPECT_EQ(events.failure, "send_queue_full");
    EXPECT_GT(succeeded, 0u);
    EXPECT_EQ(errors, std::vector<std::string>(errors.size(), "send_queue_full"));
    // At least sendQueueLimitBytes / 16384 sends must be refused, so the queue really reached its
    // limit before the connection ended.
    EXPECT_GE(errors.size(), static_cast<std::size_t>(FramedConnection::sendQueueLimitBytes) / reply.size());
    // Ending the connection must leave no bytes counted as in flight.
    EXPECT_EQ(server.inFlightBytes(), 0);
}

TEST_F(TransportFaultTest, FramesAreReassembledAcrossReadsAndSplitWithinOne) {
    RawTlsClient peer(io);
    ASSERT_TRUE(peer.handshake(port));
    ASSERT_TRUE(runUntil(io, [&] { return !recorders.empty() && recorders[0]->ready == 1; }));
    auto& events = *recorders[0];
    // After these three writes the header 0,0,0,5 is complete but only "hell" of its body has
    // arrived, so no frame may be delivered yet.
    const Bytes pieces[] = {{0, 0}, {0, 5, 'h', 'e'}, {'l', 'l'}};
    for (const auto& piece : pieces) {
        ASSERT_TRUE(peer.write(piece));
        settle(io);
        EXPECT_TRUE(events.frames.empty());
    }
    // 'o' completes "hello". Then 0,0,0,1,'a' gives "a", and 0,0,0,0 gives an empty frame, all
    // three from a single write.
    ASSERT_TRUE(peer.write(Bytes{'o', 0, 0, 0, 1, 'a', 0, 0, 0, 0}));
    ASSERT_TRUE(runUntil(io, [&] { return events.frames.size() == 3; }));
    EXPECT_EQ(events.frames, (std::vector<Bytes>{bytesOf("hello"), bytesOf("a"), Bytes{}}));
    EXPECT_EQ(events.terminal, 0);
}

TEST_F(TransportFaultTest, FrameCompletedBeforeAnOversizedHeaderInTheSameReadIsNotDelivered) {
    RawTlsClient peer(io);
    ASSERT_TRUE(peer.handshake(port));
    ASSERT_TRUE(runUntil(io, [&] { return !recorders.empty() && recorders[0]->ready == 1; }));
    // A complete one-byte frame "x" followed by the 65537-byte header in the same write. The test
    // requires that the oversize failure comes with no frame at all.
    ASSERT_TRUE(peer.write(Bytes{0, 0, 0, 1, 'x', 0x00, 0x01, 0x00, 0x01}));
    ASSERT_TRUE(runUntil(io, [&] { return allServerSidesEnded(1); }));
    EXPECT_EQ(recorders[0]->failure, "frame_too_large");
    EXPECT_TRUE(recorders[0]->frames.empty());
}

// Key-less sockets from another address, silent, garbage or closed at once,
// while tablets connect in groups as large as one address may hold.
TEST_F(TransportFaultTest, StormOfFiveHundredConnectionsLeaksNothingAndBlocksNothing) {
    const auto descriptorsBefore = openDescriptors();
    constexpr int storm = 500;
    std::vector<asio::ip::tcp::socket> raw;
    for (int i = 0; i < storm; ++i) {
        // Of i in 0..499, the 167 values with i % 3 == 0 are skipped, leaving 333 raw sockets.
        // Those with i % 3 == 2 send bytes, and those with an even i are closed at once.
        if (i % 3 == 0) continue;
        raw.emplace_back(io);
        raw.back().open(asio::ip::tcp::v4());
        raw.back().bind({asio::ip::make_address("127.0.0.2"), 0});
        raw.back().connect({asio::ip::make_address("127.0.0.1"), port});
        if (i % 3 == 2) asio::write(raw.back(), asio::buffer(std::string("\x16\x03\x03\x00\x05garbage", 12)));
        if (i % 2 == 0) raw.back().close();
    }
    const auto keyless = raw.size();
    std::vector<std::shared_ptr<FramedConnection>> clients;
    std::vector<std::unique_ptr<Recorder>> clientEvents;
    // Tablets fill the remaining 167 of the storm in batches of the per-address handshaking limit.
    // Each batch must be handed over before the next one starts.
    while (clients.size() < storm - keyless) {
        for (std::size_t i = 0; i < HandshakeIntake::handshakingLimits.perAddress; ++i) {
            clients.push_back(
                ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port), deviceA, false, io));
            clientEvents.push_back(std::make_unique<Recorder>());
            clientEvents.back()->attach(*clients.back());
            clients.back()->start();
            clients.back()->send(bytesOf("hello"));
        }
        ASSERT_TRUE(runUntil(io, [&] { return recorders.size() == clients.size(); }));
    }
    ASSERT_TRUE(runUntil(io, [&] {
        std::size_t delivered = 0;
        for (const auto& r : recorders) delivered += r->frames.size();
        return delivered == clients.size();
    }));
    for (auto& client : clients) client->cancel();
    for (auto& socket : raw) socket.close();
    ASSERT_TRUE(
        runUntil(io, [&] { return allServerSidesEnded(clients.size()) && handshakeFailures.size() == keyless; }));
    expectOneTerminalEach();
    for (const auto& events : clientEvents) EXPECT_EQ(events->terminal, 1);
    for (const auto& connection : connections) EXPECT_EQ(connection->remoteDescription().rfind("127.0.0.1:", 0), 0u);

    expectListenerStillServes();
    // Dropping every connection and socket must return the descriptor count to what it was before
    // the storm, while the listener stays open.
    clients.clear();
    connections.clear();
    raw.clear();
    settle(io);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(handshakeFailures.size(), keyless);
}

} // namespace
