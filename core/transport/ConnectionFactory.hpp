#pragma once

#include "transport/Endpoint.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/io_context.hpp>

#include <cstdint>

#include <memory>
#include <optional>
#include <string>

namespace quillsway::ConnectionFactory {

// A typed address; absent for an empty host or a port outside 0...65535.
std::optional<Endpoint> endpoint(const std::string& host, std::int64_t port);

// A new client connection, not yet started. A DNS-SD service endpoint is
// resolved at start through `resolveService`, or through avahi-daemon without it.
std::shared_ptr<FramedConnection> connect(const Endpoint& endpoint, SecureTransport::PSK psk, bool includePeerToPeer,
                                          asio::io_context& io, ServiceResolver resolveService = {});

} // namespace quillsway::ConnectionFactory
