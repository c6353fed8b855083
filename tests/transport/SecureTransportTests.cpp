/*
 * Checks that SecureTransport tunes TCP sockets for quick dead-peer detection, and that its TLS
 * options refuse pre-shared key entries that TLS cannot use. Socket options are read back with
 * getsockopt. The first test reads them on hand-made sockets passed to applyTcpOptions; the second
 * reads them on the descriptors that an advertiser's listener and a dialled connection really use.
 * The last test gives tlsOptions one bad entry at a time, always beside a valid one.
 */
#include "transport/SecureTransport.hpp"
#include "transport/ServiceAdvertiser.hpp"
#include "transport/TransportTestSupport.hpp"

#include <asio/ip/v6_only.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

const auto deviceA = psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);

// Reads an integer socket option. If the call fails, the EXPECT reports it and the value stays -1,
// so the caller's comparison fails as well.
int option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

int option(asio::ip::tcp::socket& socket, int level, int name) { return option(socket.native_handle(), level, name); }

// Silence or unacknowledged data for about 10 s ends the connection.
void expectDeadPeerDetection(int fd) {
    // Five seconds idle, then five probes one second apart, makes up the 10 s of silence.
    // TCP_USER_TIMEOUT of 10000 ms limits unacknowledged data to the same 10 s.
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 10000);
}

// Gives the port in host order for IPv4 and IPv6 addresses and 0 for any other family, so
// Unix-domain descriptors cannot match a nonzero listener port.
std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Both ends of the kinds of socket the transport meets: IPv4 and IPv4-mapped
// on a dual-stack listener.
TEST(SecureTransportTest, TcpOptionsAreSetOnPlainAndDualStackSockets) {
    asio::io_context io;
    asio::ip::tcp::acceptor dualStack(io);
    dualStack.open(asio::ip::tcp::v6());
    // With v6_only turned off, the IPv6 acceptor also takes IPv4 connections, which arrive as
    // IPv4-mapped IPv6 sockets.
    dualStack.set_option(asio::ip::v6_only(false));
    dualStack.bind({asio::ip::address_v6::any(), 0});
    dualStack.listen();
    asio::ip::tcp::socket client(io);
    // The client dials IPv4 loopback, so it is a plain IPv4 socket while the accepted end is an
    // IPv6 socket.
    client.connect({asio::ip::make_address("127.0.0.1"), dualStack.local_endpoint().port()});
    auto server = dualStack.accept();
    ASSERT_TRUE(server.local_endpoint().address().is_v6());

    for (auto* socket : {&client, &server}) {
        SecureTransport::applyTcpOptions(*socket);
        EXPECT_EQ(option(*socket, IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(option(*socket, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(*socket, IPPROTO_IP, IP_TOS), 0x88);
        expectDeadPeerDetection(socket->native_handle());
    }
    // Only the accepted end is an IPv6 socket, so the traffic class is checked there alone.
    EXPECT_EQ(option(server, IPPROTO_IPV6, IPV6_TCLASS), 0x88);
}

// The sockets a dialled connection and the listener really use, found among
// this process's descriptors by their ends.
TEST(SecureTransportTest, DialledAndAcceptedConnectionsFindADeadPeer) {
    asio::io_context io;
    auto advertiser = ServiceAdvertiser::create(io);
    std::shared_ptr<FramedConnection> server;
    advertiser->setHandler([&](const ServiceAdvertiser::Event& event) {
        if (const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
            server = incoming->connection;
        }
    });
    // Port 0 lets the system choose the port, so the test waits for the real one before dialling.
    advertiser->start("Office", *Uuid::parse("9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D"),
                      SecureTransport::fixedKeys({deviceA}), 0, false);
    ASSERT_TRUE(runUntil(io, [&] { return advertiser->port().has_value(); }));
    const auto port = *advertiser->port();
    auto client = ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port), deviceA, false, io);
    client->start();
    ASSERT_TRUE(runUntil(io, [&] { return server != nullptr; }));

    int found = 0;
    // Each entry in /proc/self/fd is one open descriptor of this process, named by its number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // Descriptors that are not connected sockets fail one of these calls and are skipped. The
        // listening socket is skipped too, because it has no peer.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        // The accepted socket has the listener port as its local end and the dialled socket has it
        // as its peer end, so exactly these two are expected.
        if (portOf(local) == port || portOf(peer) == port) {
            SCOPED_TRACE(portOf(local) == port ? "accepted" : "dialled");
            expectDeadPeerDetection(fd);
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
}

TEST(SecureTransportTest, EntriesOpenSslCannotCarryAreRefused) {
    // The entries are an empty identity, an empty key, a 257-byte identity, and an identity with
    // an embedded NUL; the explicit length 14 keeps the NUL inside the string.
    const SecureTransport::PSK unusable[] = {
        {"", Bytes(32, 1)},
        {"quillsway-pair-v1", Bytes{}},
        {std::string(257, 'a'), Bytes(32, 1)},
        {std::string("quillsway\0pair", 14), Bytes(32, 1)},
    };
    for (const auto& entry : unusable) {
        // Each bad entry sits beside a valid one, so the exception can only come from the bad
        // entry. The identity size labels any failure.
        EXPECT_THROW(SecureTransport::tlsOptions({psk("quillsway-pair-v1", 2), entry}), std::invalid_argument)
            << entry.identity.size();
    }
    // A 256-byte identity is accepted where 257 was refused, which puts the identity limit between
    // the two.
    EXPECT_NO_THROW(SecureTransport::tlsOptions({{std::string(256, 'a'), Bytes(64, 1)}}));
}

} // namespace
