// Unauthenticated peers against the listener: however many there are and
// from wherever, they stay within the caps and never keep a tablet out.
#include "transport/HandshakeIntake.hpp"
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto computerID = *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D");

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
    EXPECT_EQ(failures.size(), silent.size() - HandshakeIntake::maxPendingPerAddress);
}

// Silent peers hold a listener descriptor only within the caps, and none
// once their deadline has passed. Those over a cap are closed at once.
TEST_F(HandshakeIntakeTest, SilentFloodStaysWithinTheCapsAndFreesItsDescriptors) {
    struct Case {
        const char* name;
        int sources;
        int perSource;
        std::size_t held;
    };
    const Case cases[] = {
        {"one address", 1, 3 * static_cast<int>(HandshakeIntake::maxPendingPerAddress),
         HandshakeIntake::maxPendingPerAddress},
        {"more addresses than the total holds", 20, static_cast<int>(HandshakeIntake::maxPendingPerAddress) + 1,
         HandshakeIntake::maxPending},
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

        // A newcomer still gets a slot, at the busiest address's expense.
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

} // namespace
