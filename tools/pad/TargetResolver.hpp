#pragma once

#include "PadLoop.hpp"
#include "protocol/Uuid.hpp"
#include "transport/DiscoveredService.hpp"
#include "transport/Endpoint.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillsway {

// A computer to connect to, as the user named it.
struct Target {
    Endpoint endpoint;
    std::optional<Uuid> computerID; // known for a discovered computer that publishes it
    std::string description;
};

// TARGET on the command line: "host:port" (IPv6 in brackets), or the name or id of a
// computer that DNS-SD finds within a few seconds.
class TargetResolver {
public:
    static constexpr auto browseTime = std::chrono::seconds(4);

    // Absent unless the text ends in ":" and a port from 1 to 65535 after a host.
    static std::optional<Endpoint> hostPort(std::string_view text);

    // The target, or what the user reads about why there is none.
    static std::variant<Target, std::string> resolve(PadLoop& loop, std::string_view text);

    // Whether a discovered computer is the one named: its name exactly, or its id in
    // any letter case.
    static bool matches(const DiscoveredService& service, std::string_view text);
};

} // namespace quillsway
