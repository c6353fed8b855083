#pragma once

#include "ExitCode.hpp"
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

    // Why there is no target: the exit status and what the user reads.
    struct Problem {
        ExitCode code;
        std::string message;
    };

    // The target: a host:port whose host resolves, or a computer DNS-SD finds.
    static std::variant<Target, Problem> resolve(PadLoop& loop, std::string_view text);

    // Whether a discovered computer is the one named: its name exactly, or its id in
    // any letter case.
    static bool matches(const DiscoveredService& service, std::string_view text);
};

} // namespace quillsway
