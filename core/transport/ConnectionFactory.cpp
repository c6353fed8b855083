/*
 * Builds endpoints and client connections. endpoint checks a host and port and wraps them as a
 * HostPort endpoint. connect turns the pre-shared key into SecureTransport client parameters and
 * hands them, with a resolver, to a dialing FramedConnection.
 */
#include "transport/ConnectionFactory.hpp"

#include "transport/DnsSdResolver.hpp"

#include <limits>

namespace quillsway::ConnectionFactory {

std::optional<Endpoint> endpoint(const std::string& host, std::int64_t port) {
    // For example, port -1 or 65536 gives no endpoint, while 0 and 65535 are accepted.
    if (host.empty() || port < 0 || port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return Endpoint{Endpoint::HostPort{host, static_cast<std::uint16_t>(port)}};
}

std::shared_ptr<FramedConnection> connect(const Endpoint& endpoint, SecureTransport::PSK psk, bool includePeerToPeer,
                                          asio::io_context& io, ServiceResolver resolveService) {
    // An empty resolver falls back to DnsSdResolver::forConnections on the same context.
    if (!resolveService) resolveService = DnsSdResolver::forConnections(io);
    return FramedConnection::dialing(io, endpoint, SecureTransport::clientParameters(std::move(psk), includePeerToPeer),
                                     std::move(resolveService));
}

} // namespace quillsway::ConnectionFactory
