/*
 * Browses DNS-SD for a bounded time and starts one resolve for each newly seen service name. It
 * prints a tab-separated line as each resolve answers. The browser handler and the resolve
 * callbacks capture locals by reference. They are therefore detached before run returns: the
 * handler is cleared, the browser stopped and every lookup cancelled.
 */
#include "ListCommand.hpp"

#include "PadLoop.hpp"
#include "transport/DnsSdResolver.hpp"
#include "transport/ServiceBrowser.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillsway {
namespace {

// A host containing ':' is taken as IPv6 and bracketed. For example, fe80::1 on port 5000 prints
// as [fe80::1]:5000.
std::string address(const Endpoint::HostPort& at) {
    const bool v6 = at.host.find(':') != std::string::npos;
    return (v6 ? "[" + at.host + "]" : at.host) + ":" + std::to_string(at.port);
}

} // namespace

ExitCode ListCommand::run(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    int seconds = 4;
    if (const auto text = arguments.option("seconds")) {
        // The whole text must be consumed: "5s" fails because parsing stops at 's'. A value
        // outside 1 to 3600 is refused too.
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
        if (error != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > 3600) {
            err << "quillsway-pad list: --seconds needs a whole number from 1 to 3600\n";
            return ExitCode::usage;
        }
    }
    if (!arguments.positional.empty()) {
        err << "quillsway-pad list: unexpected argument " << arguments.positional.front() << '\n';
        return ExitCode::usage;
    }

    PadLoop loop;
    const auto browser = ServiceBrowser::create(loop.io());
    // One lookup per computer, kept until the end so each is printed once.
    std::map<std::string, std::shared_ptr<DnsSdResolver>> lookups;
    std::size_t printed = 0;
    std::optional<std::string> failure;
    browser->setHandler([&](const ServiceBrowser::Event& event) {
        if (const auto* failed = std::get_if<ServiceBrowser::Event::Failed>(&event.value)) {
            // Only the first failure is printed; later ones just replace the stored reason.
            if (!failure) err << "quillsway-pad list: DNS-SD: " << failed->reason << '\n';
            failure = failed->reason;
            return;
        }
        for (const auto& service : std::get<ServiceBrowser::Event::Results>(event.value).services) {
            const auto* endpoint = std::get_if<Endpoint::Service>(&service.endpoint.value);
            // Names are deduplicated, so a service reported again in a later result is not
            // resolved or printed twice.
            if (endpoint == nullptr || lookups.contains(service.name)) continue;
            auto lookup = DnsSdResolver::create(loop.io());
            // The service is captured by copy because it belongs to the event, which does not
            // outlive this handler.
            lookup->resolve(*endpoint, [&, service](const DnsSdResolver::Result& result) {
                const auto* at = std::get_if<Endpoint::HostPort>(&result);
                out << service.name << '\t' << (service.computerID ? service.computerID->toString() : "-") << '\t'
                    << (at ? address(*at) : "unresolved (" + std::get<std::string>(result) + ")") << std::endl;
                ++printed;
            });
            lookups.emplace(service.name, std::move(lookup));
        }
    });
    browser->start(false);
    // Browsing that cannot start at all ends the wait: nothing will be found.
    loop.runUntil([&] { return failure && printed == 0 && lookups.empty(); }, std::chrono::seconds(seconds));
    // The handler is cleared before stopping, so no callback can touch these locals once run
    // returns.
    browser->setHandler(nullptr);
    browser->stop();
    for (auto& [name, lookup] : lookups) lookup->cancel();
    // An interruption takes precedence. A failure with nothing printed becomes noDiscovery. An
    // empty but working browse is still a success, with a note on err.
    if (loop.interrupted()) return ExitCode::interrupted;
    if (failure && printed == 0) return ExitCode::noDiscovery;
    if (printed == 0) err << "quillsway-pad list: no computers found\n";
    return ExitCode::success;
}

} // namespace quillsway
