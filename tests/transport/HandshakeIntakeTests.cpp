// Unauthenticated peers against the listener: however many there are and
// from wherever, they stay within the caps and never keep a tablet out.
#include "testing/DelayingRelay.hpp"
#include "testing/LoopbackFrom.hpp"
#include "transport/HandshakeIntake.hpp"
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>

using namespace quillsway;
using namespace quillsway::test;
using namespace std::chrono_literals;

namespace {

const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto computerID = *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D");

// A socket from `source` to the listener that sends `bytes` and then nothing;
// -1 when it cannot connect.
int keylessPeer(const std::string& source, std::uint16_t port, const Bytes& bytes) {
    return connectFromLoopback(source, port, bytes.data(), bytes.size());
}

// The header of a first record whose body never comes.
const Bytes stalledRecord{0x16, 0x03, 0x01, 0x00, 0x50};

// A real tablet's first record, a ClientHello, as raw bytes.
Bytes clientHello() {
    const auto parameters = SecureTransport::clientParameters(deviceA, false);
    SSL* ssl = SSL_new(parameters.tls->context().native_handle());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    Bytes hello(static_cast<std::size_t>(BIO_pending(out)));
    BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    SSL_free(ssl);
    return hello;
}

class HandshakeIntakeTest : public ::testing::Test {
public:
    void SetUp() override {
        advertiser->setHandler([this](const ServiceAdvertiser::Event& event) {
            if (const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
                delivered.push_back(incoming->connection);
            } else if (const auto* refused = std::get_if<ServiceAdvertiser::Event::HandshakeFailed>(&event.value)) {
                failures.push_back(refused->reason);
            }
        });
        advertiser->start("Office", computerID, SecureTransport::fixedKeys({deviceA}), 0, false);
        ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
        port = *advertiser->port();
    }

    // A key-less TCP peer from `source` that never sends; it notices when
    // the listener closes its side.
    void connectSilently(const std::string& source) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io);
        socket->open(asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(source), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), port});
        auto* raw = socket.get();
        raw->async_read_some(asio::buffer(scratch), [this](const asio::error_code& error, std::size_t) {
            if (error != asio::error::operation_aborted) ++closedByListener;
        });
        silent.push_back(std::move(socket));
    }

    std::shared_ptr<FramedConnection> tablet() {
        auto client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port), deviceA, false, io);
        client->start();
        return client;
    }

    std::size_t failuresWith(const std::string& reason) const {
        return static_cast<std::size_t>(std::count(failures.begin(), failures.end(), reason));
    }

    asio::io_context io;
    std::shared_ptr<ServiceAdvertiser> advertiser = ServiceAdvertiser::create(io);
    std::uint16_t port = 0;
    std::vector<std::shared_ptr<FramedConnection>> delivered;
    std::vector<std::string> failures;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    std::array<char, 1> scratch{};
    int closedByListener = 0;
    int restarts = 0;
};

// The churn keeps its address at the cap the whole time; every tablet still
// gets through long before the first churned handshake times out.
TEST_F(HandshakeIntakeTest, KeylessChurnFromAnotherAddressNeitherDelaysNorDisplacesTheTablet) {
    constexpr int tablets = 5;
    std::vector<std::shared_ptr<FramedConnection>> clients;
    for (int i = 0; i < tablets; ++i) {
        for (int churn = 0; churn < 10; ++churn) connectSilently("127.0.0.2");
        clients.push_back(tablet());
        ASSERT_TRUE(runUntil(io, [&] { return delivered.size() == clients.size(); }));
        EXPECT_EQ(failuresWith("Connection timed out"), 0u);
    }
    for (const auto& connection : delivered) {
        EXPECT_TRUE(connection->isOpen());
        EXPECT_EQ(connection->pskIdentity(), deviceA.identity);
        EXPECT_EQ(connection->remoteDescription().rfind("127.0.0.1:", 0), 0u);
    }
    EXPECT_EQ(failures, std::vector<std::string>(failures.size(), HandshakeIntake::limitReason));
    EXPECT_EQ(failures.size(), silent.size() - HandshakeIntake::waitingLimits.perAddress);
}

// Silent peers hold a listener descriptor only within the caps, and none
// once their deadline has passed. Those over a cap are closed at once.
TEST_F(HandshakeIntakeTest, SilentFloodStaysWithinTheCapsAndFreesItsDescriptors) {
    constexpr auto perAddress = HandshakeIntake::waitingLimits.perAddress;
    struct Case {
        const char* name;
        int sources;
        int perSource;
        std::size_t held;
    };
    const Case cases[] = {
        {"one address", 1, 3 * static_cast<int>(perAddress), perAddress},
        {"many addresses, each past its share", 20, static_cast<int>(perAddress) + 1, 20 * perAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        closedByListener = 0;
        const auto before = openDescriptors();
        for (int i = 0; i < c.perSource; ++i) {
            for (int source = 0; source < c.sources; ++source) connectSilently("127.0.0." + std::to_string(2 + source));
        }
        const auto flood = silent.size();
        ASSERT_TRUE(runUntil(io, [&] { return closedByListener == static_cast<int>(flood - c.held); }));
        EXPECT_EQ(openDescriptors(), before + flood + c.held);
        EXPECT_EQ(failuresWith(HandshakeIntake::limitReason), flood - c.held);

        // A newcomer from another address still gets a place.
        auto client = tablet();
        ASSERT_TRUE(runUntil(io, [&] { return delivered.size() == 1; }));
        client.reset();
        delivered.clear();

        ASSERT_TRUE(runUntil(
            io, [&] { return closedByListener == static_cast<int>(flood); },
            SecureTransport::acceptedHandshakeTimeout + std::chrono::seconds(5)));
        settle(io);
        EXPECT_EQ(failures.size(), flood);
        EXPECT_EQ(openDescriptors(), before + flood);
        silent.clear();
        settle(io);
        EXPECT_EQ(openDescriptors(), before);
    }
}

// Tablets over a path with an 80 ms round trip while key-less peers from 256
// addresses connect about 2000 times a second, each held 100 ms: more than
// 64 places turn over within one such handshake.
TEST_F(HandshakeIntakeTest, TabletsOverASlowPathGetThroughAKeylessFloodFromManyAddresses) {
    struct Case {
        const char* name;
        Bytes sends;
    };
    const Case cases[] = {{"silent", {}}, {"stalled in the first record", stalledRecord}};
    DelayingRelay slowPath(io, {asio::ip::make_address("127.0.0.1"), port}, "127.0.0.1", std::chrono::milliseconds(40));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        failures.clear();
        std::atomic<bool> stop{false};
        std::atomic<int> flooded{0};
        std::thread flood([&] {
            std::deque<std::pair<std::chrono::steady_clock::time_point, int>> held;
            for (int i = 0; !stop; ++i) {
                const auto source = "127.0." + std::to_string(1 + i % 2) + "." + std::to_string(1 + i / 2 % 128);
                const int fd = keylessPeer(source, port, c.sends);
                if (fd >= 0) {
                    held.emplace_back(std::chrono::steady_clock::now(), fd);
                    ++flooded;
                }
                while (!held.empty() && std::chrono::steady_clock::now() - held.front().first > 100ms) {
                    ::close(held.front().second);
                    held.pop_front();
                }
                std::this_thread::sleep_for(500us);
            }
            for (const auto& entry : held) ::close(entry.second);
        });
        runUntil(io, [&] { return flooded > 200; });
        constexpr std::size_t tablets = 5;
        std::vector<std::shared_ptr<FramedConnection>> clients;
        for (std::size_t i = 0; i < tablets; ++i) {
            clients.push_back(ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", slowPath.port()),
                                                         deviceA, false, io));
            clients.back()->start();
            EXPECT_TRUE(runUntil(
                io, [&] { return delivered.size() == clients.size(); }, std::chrono::seconds(3)));
        }
        stop = true;
        flood.join();
        EXPECT_EQ(delivered.size(), tablets);
        for (const auto& connection : delivered) EXPECT_EQ(connection->pskIdentity(), deviceA.identity);
        clients.clear();
        delivered.clear();
        settle(io);
    }
}

TEST_F(HandshakeIntakeTest, StoppingOrRestartingTheListenerClosesPendingHandshakesWithoutReportingThem) {
    struct Case {
        const char* name;
        std::function<void(HandshakeIntakeTest&)> act;
    };
    const Case cases[] = {
        {"restart",
         [](HandshakeIntakeTest& t) {
             t.advertiser->start("Office", computerID, SecureTransport::fixedKeys({deviceA}), 0, t.restarts++ % 2 == 0);
         }},
        {"stop", [](HandshakeIntakeTest& t) { t.advertiser->stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
        port = *advertiser->port();
        closedByListener = 0;
        const auto before = openDescriptors();
        for (int i = 0; i < 3; ++i) connectSilently("127.0.0.2");
        ASSERT_TRUE(runUntil(io, [&] { return openDescriptors() == before + 6; }));
        c.act(*this);
        ASSERT_TRUE(runUntil(io, [&] { return closedByListener == 3; }));
        settle(io);
        EXPECT_TRUE(failures.empty());
        silent.clear();
    }
}

// The intake alone behind a bare acceptor, its admissions dated by a clock the
// test moves.
class HandshakeIntakeClockTest : public ::testing::Test {
public:
    void SetUp() override { accept(); }

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    // A tablet from 127.0.0.1; whether the intake handed it over.
    bool tabletGetsThrough() {
        const auto before = authenticated.size();
        auto client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port()), deviceA, false, io);
        Recorder events;
        events.attach(*client);
        client->start();
        runUntil(io, [&] { return events.settled(); });
        client->cancel();
        settle(io);
        return authenticated.size() == before + 1 && events.ready == 1;
    }

    // Whether the listener has closed the peer's socket; reads what it sent.
    static bool closedByListener(int fd) {
        std::array<char, 4096> scratch{};
        for (;;) {
            const auto count = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (count <= 0) return count == 0;
        }
    }

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<FramedConnection>> authenticated;
    std::vector<std::string> failures;
    std::shared_ptr<HandshakeIntake> intake = HandshakeIntake::create(
        SecureTransport::listenerParameters({deviceA}, false),
        [this](const HandshakeIntake::Event& event) {
            if (const auto* done = std::get_if<HandshakeIntake::Event::Authenticated>(&event.value)) {
                authenticated.push_back(done->connection);
            } else {
                failures.push_back(std::get<HandshakeIntake::Event::Failed>(event.value).reason);
            }
        },
        [this] { return now; });

private:
    void accept() {
        acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (error) return;
            intake->admit(std::move(socket));
            accept();
        });
    }
};

// The first record may come in pieces: no TLS runs until it is whole, then the
// handshake answers at once. A peer that closes inside it is let go at once.
TEST_F(HandshakeIntakeClockTest, TheHandshakeStartsOnceTheFirstRecordIsWhole) {
    const auto hello = clientHello();
    ASSERT_GT(hello.size(), 10u);
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts; // where the record is split
    };
    const Case cases[] = {{"whole", {}}, {"inside the header", {3}}, {"after the header", {5}}, {"twice", {1, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = keylessPeer("127.0.0.2", port(), {});
        ASSERT_GE(fd, 0);
        std::size_t sent = 0;
        for (const auto cut : c.cuts) {
            ASSERT_EQ(::write(fd, hello.data() + sent, cut - sent), static_cast<ssize_t>(cut - sent));
            sent = cut;
            settle(io);
            char byte = 0;
            EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "answered before the record was whole";
        }
        ASSERT_EQ(::write(fd, hello.data() + sent, hello.size() - sent), static_cast<ssize_t>(hello.size() - sent));
        std::uint8_t answer = 0;
        ASSERT_TRUE(runUntil(io, [&] { return ::recv(fd, &answer, 1, MSG_DONTWAIT | MSG_PEEK) == 1; }));
        EXPECT_EQ(answer, 0x16); // a handshake record: the ServerHello
        ::close(fd);
    }

    ASSERT_TRUE(runUntil(io, [&] { return failures.size() == std::size(cases); }));
    failures.clear();
    const int closing = keylessPeer("127.0.0.2", port(), stalledRecord);
    settle(io);
    EXPECT_TRUE(failures.empty());
    ::shutdown(closing, SHUT_WR);
    ASSERT_TRUE(runUntil(
        io, [&] { return failures.size() == 1; }, std::chrono::seconds(1)));
    EXPECT_EQ(failures[0], asio::error_code(asio::error::eof).message());
    ::close(closing);
}

// Peers that sent a whole first record and then stall fill the handshake
// places; while each is inside its minimum lifetime a newcomer is refused, and
// once the oldest has had it the newcomer takes that one's place alone.
TEST_F(HandshakeIntakeClockTest, FullHandshakePlacesRefuseNewcomersUntilTheOldestHasHadItsLifetime) {
    const auto hello = clientHello();
    const auto& limits = HandshakeIntake::handshakingLimits;
    std::vector<int> stalled;
    for (std::size_t i = 0; i < limits.total; ++i) {
        // Spread over two /24s, each at its share, every address at its own.
        const auto source = "127.0." + std::to_string(1 + i % 2) + "." + std::to_string(1 + i / 2 / limits.perAddress);
        stalled.push_back(keylessPeer(source, port(), hello));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_TRUE(runUntil(io, [&] {
            std::uint8_t answer = 0;
            return ::recv(stalled.back(), &answer, 1, MSG_DONTWAIT | MSG_PEEK) == 1;
        }));
        now += 1ms;
    }
    EXPECT_TRUE(failures.empty());

    now += limits.minimumLifetime - limits.total * 1ms - 1ms;
    EXPECT_FALSE(tabletGetsThrough());
    EXPECT_EQ(failures, std::vector<std::string>{HandshakeIntake::limitReason});
    for (const int fd : stalled) EXPECT_FALSE(closedByListener(fd));

    now += 1ms;
    EXPECT_TRUE(tabletGetsThrough());
    EXPECT_EQ(failures, (std::vector<std::string>{HandshakeIntake::limitReason, HandshakeIntake::limitReason}));
    for (std::size_t i = 0; i < stalled.size(); ++i) EXPECT_EQ(closedByListener(stalled[i]), i == 0) << i;
    for (const int fd : stalled) ::close(fd);
}

} // namespace
