#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quillsway {

// Where a client connection goes: a typed host and port, or a DNS-SD service
// found by browsing, resolved to an address when the connection is made.
struct Endpoint {
    struct HostPort {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };
    struct Service {
        std::string name;
        std::string type;
        std::string domain;
        int interfaceIndex = -1; // AVAHI_IF_UNSPEC
        int protocol = -1;       // AVAHI_PROTO_UNSPEC
        friend bool operator==(const Service&, const Service&) = default;
    };

    std::variant<HostPort, Service> value;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

} // namespace quillsway
