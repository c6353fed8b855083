#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/address_v6.hpp>

namespace quillsway {

// Where a pending handshake comes from: its address and the network around it,
// a /24 for IPv4 and a /64 for IPv6, the block one host on a LAN can claim
// addresses from at no cost. IPv4 counts as IPv4 also when a dual-stack socket
// reports it mapped into IPv6; scope ids are ignored.
struct HandshakeSource {
    explicit HandshakeSource(const asio::ip::address& address);

    // IPv4 in its mapped form, so one type covers both families.
    asio::ip::address_v6 address;
    asio::ip::address_v6 network;
};

} // namespace quillsway
