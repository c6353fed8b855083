#pragma once

#include "transport/AvahiClientConnection.hpp"
#include "transport/Endpoint.hpp"
#include "transport/FramedConnection.hpp"

#include <avahi-client/lookup.h>

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillsway {

// Looks up the address and port of a service found by browsing, at the moment
// a connection to it is made. Runs on the network queue.
class DnsSdResolver : public std::enable_shared_from_this<DnsSdResolver> {
public:
    // The address to connect to, or why there is none.
    using Result = std::variant<Endpoint::HostPort, std::string>;
    using Completion = std::function<void(const Result&)>;

    static std::shared_ptr<DnsSdResolver> create(asio::io_context& queue);
    // The lookup client connections use: each call runs its own resolver,
    // which lives until its lookup is done.
    static ServiceResolver forConnections(asio::io_context& queue);
    ~DnsSdResolver();

    DnsSdResolver(const DnsSdResolver&) = delete;
    DnsSdResolver& operator=(const DnsSdResolver&) = delete;

    // Starts one lookup, abandoning any earlier one. The completion runs on the
    // queue once, unless the lookup is cancelled or the resolver released first.
    void resolve(const Endpoint::Service& service, Completion completion);
    void cancel();

private:
    explicit DnsSdResolver(asio::io_context& queue);

    void onClientState(AvahiClientState state, int error);
    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags flags, void* userdata);
    void startLookup();
    void finish(Result result);
    void release();

    asio::io_context& queue_;
    std::shared_ptr<AvahiClientConnection> connection_;
    AvahiServiceResolverHandle resolver_;
    std::optional<Endpoint::Service> service_;
    Completion completion_;
    unsigned lookup_ = 0;
};

} // namespace quillsway
