#pragma once

#include "protocol/Uuid.hpp"
#include "transport/Endpoint.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// One computer found on the network, with the hints from its TXT record.
struct DiscoveredService {
    std::string name;
    Endpoint endpoint; // always an Endpoint::Service, resolved when connecting
    std::optional<Uuid> computerID;
    std::optional<std::int64_t> protocolMajor;

    const std::string& id() const { return name; }

    // TXT "v": a decimal integer with an optional leading "+" or "-"; absent
    // when empty, not a number or out of range.
    static std::optional<std::int64_t> parseProtocolMajor(std::string_view text);

    // The endpoint and the version take no part in identity.
    friend bool operator==(const DiscoveredService& a, const DiscoveredService& b) {
        return a.name == b.name && a.computerID == b.computerID;
    }
};

} // namespace quillsway

template <>
struct std::hash<quillsway::DiscoveredService> {
    std::size_t operator()(const quillsway::DiscoveredService& service) const noexcept;
};
