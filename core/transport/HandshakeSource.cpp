#include "transport/HandshakeSource.hpp"

#include <algorithm>

namespace quillsway {
namespace {

// Bytes of the mapped form that an IPv4 /24 or an IPv6 /64 keeps.
constexpr std::size_t v4NetworkBytes = 12 + 3;
constexpr std::size_t v6NetworkBytes = 8;

asio::ip::address_v6 withoutScope(const asio::ip::address& address) {
    if (address.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
    return asio::ip::address_v6(address.to_v6().to_bytes());
}

} // namespace

HandshakeSource::HandshakeSource(const asio::ip::address& from) : address(withoutScope(from)) {
    auto bytes = address.to_bytes();
    const auto kept = address.is_v4_mapped() ? v4NetworkBytes : v6NetworkBytes;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(kept), bytes.end(), 0);
    network = asio::ip::address_v6(bytes);
}

} // namespace quillsway
