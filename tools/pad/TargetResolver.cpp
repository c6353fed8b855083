/*
 * Turns the TARGET word into an endpoint to connect to. Text that parses as host:port is taken as
 * is, once its host resolves. Any other text is looked up with DNS-SD: a browser runs on the
 * loop's io context until a discovered computer matches by name or id, the browser fails, or
 * browseTime runs out. A found computer wins over interruption or failure, and interruption is
 * reported before a browse failure.
 */
#include "TargetResolver.hpp"

#include "transport/ConnectionFactory.hpp"
#include "transport/ServiceBrowser.hpp"

#include <asio/ip/tcp.hpp>

#include <charconv>

namespace quillsway {

std::optional<Endpoint> TargetResolver::hostPort(std::string_view text) {
    // The last colon splits host from port, so "[::1]:8080" gives host "[::1]" and digits "8080";
    // a leading colon leaves no host and is rejected.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto digits = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The parse must consume every digit, so "80x" and "" are rejected, and 0 is refused along
    // with values above 65535.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    // Host is not empty here because the colon is not at 0. A bracket at either end means the
    // bracketed form, which needs both brackets and at least one character between them, so "[]"
    // fails.
    if (host.front() == '[' || host.back() == ']') {
        if (host.size() < 3 || host.front() != '[' || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // "::1:80" gets here with host "::1" and is refused.
        return std::nullopt; // an IPv6 address needs its brackets
    }
    return ConnectionFactory::endpoint(std::string(host), port);
}

bool TargetResolver::matches(const DiscoveredService& service, std::string_view text) {
    if (service.name == text) return true;
    const auto id = Uuid::parse(text);
    return id && service.computerID == id;
}

std::variant<Target, TargetResolver::Problem> TargetResolver::resolve(PadLoop& loop, std::string_view text) {
    if (auto endpoint = hostPort(text)) {
        // A host that does not resolve is an unknown target, told before anything connects.
        const auto& at = std::get<Endpoint::HostPort>(endpoint->value);
        asio::error_code error;
        // Blocks until resolution finishes; the results are dropped and only the error counts.
        asio::ip::tcp::resolver(loop.io()).resolve(at.host, std::to_string(at.port), error);
        if (error) return Problem{ExitCode::unknownTarget, "cannot find host " + at.host + ": " + error.message()};
        return Target{std::move(*endpoint), std::nullopt, std::string(text)};
    }

    const auto browser = ServiceBrowser::create(loop.io());
    std::optional<DiscoveredService> found;
    std::optional<std::string> failure;
    // Keeps the first matching service across all result batches; later matches are ignored.
    browser->setHandler([&](const ServiceBrowser::Event& event) {
        if (const auto* results = std::get_if<ServiceBrowser::Event::Results>(&event.value)) {
            for (const auto& service : results->services) {
                if (!found && matches(service, text)) found = service;
            }
        } else if (const auto* failed = std::get_if<ServiceBrowser::Event::Failed>(&event.value)) {
            failure = failed->reason;
        }
    });
    browser->start(false);
    // Returns early once a match or a failure arrives, otherwise after browseTime.
    loop.runUntil([&] { return found || failure; }, browseTime);
    // The handler holds references to these locals, so it is cleared before they go out of scope.
    browser->setHandler(nullptr);
    browser->stop();
    if (found) return Target{found->endpoint, found->computerID, found->name};
    if (loop.interrupted()) return Problem{ExitCode::interrupted, "interrupted"};
    if (failure) {
        return Problem{ExitCode::noDiscovery, "cannot look for \"" + std::string(text) + "\": DNS-SD: " + *failure +
                                                  "; give host:port instead"};
    }
    return Problem{ExitCode::unknownTarget, "no computer named \"" + std::string(text) +
                                                "\" was found; give host:port, or see quillsway-pad list"};
}

} // namespace quillsway
