#include "transport/SecureTransport.hpp"
#include "transport/TransportTestSupport.hpp"

#include <asio/ip/v6_only.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>

using namespace quillsway;
using namespace quillsway::test;

namespace {

int option(asio::ip::tcp::socket& socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &length), 0);
    return value;
}

// Both ends of the kinds of socket the transport meets: IPv4 and IPv4-mapped
// on a dual-stack listener.
TEST(SecureTransportTest, TcpOptionsAreSetOnPlainAndDualStackSockets) {
    asio::io_context io;
    asio::ip::tcp::acceptor dualStack(io);
    dualStack.open(asio::ip::tcp::v6());
    dualStack.set_option(asio::ip::v6_only(false));
    dualStack.bind({asio::ip::address_v6::any(), 0});
    dualStack.listen();
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), dualStack.local_endpoint().port()});
    auto server = dualStack.accept();
    ASSERT_TRUE(server.local_endpoint().address().is_v6());

    for (auto* socket : {&client, &server}) {
        SecureTransport::applyTcpOptions(*socket);
        EXPECT_EQ(option(*socket, IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(option(*socket, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(*socket, IPPROTO_TCP, TCP_KEEPIDLE), 5);
        EXPECT_EQ(option(*socket, IPPROTO_IP, IP_TOS), 0x88);
    }
    EXPECT_EQ(option(server, IPPROTO_IPV6, IPV6_TCLASS), 0x88);
}

TEST(SecureTransportTest, EntriesOpenSslCannotCarryAreRefused) {
    const SecureTransport::PSK unusable[] = {
        {"", Bytes(32, 1)},
        {"quillsway-pair-v1", Bytes{}},
        {std::string(257, 'a'), Bytes(32, 1)},
        {std::string("quillsway\0pair", 14), Bytes(32, 1)},
    };
    for (const auto& entry : unusable) {
        EXPECT_THROW(SecureTransport::tlsOptions({psk("quillsway-pair-v1", 2), entry}), std::invalid_argument)
            << entry.identity.size();
    }
    EXPECT_NO_THROW(SecureTransport::tlsOptions({{std::string(256, 'a'), Bytes(64, 1)}}));
}

} // namespace
