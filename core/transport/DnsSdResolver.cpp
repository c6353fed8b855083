/*
 * Resolves one browsed DNS-SD service to a host and port per lookup. `resolve` abandons any
 * earlier lookup, stores the service and completion, and opens an Avahi client. The client's
 * running state starts an Avahi service resolver whose callback turns the answer into a HostPort
 * or an error text. `finish` posts the completion to the queue, tagged with the `lookup_` counter
 * so results of cancelled or replaced lookups are dropped. `release` frees the Avahi objects
 * before the completion runs.
 */
#include "transport/DnsSdResolver.hpp"

#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <asio/post.hpp>

#include <array>

namespace quillsway {

namespace {

// Example: fe80::1 seen on interface 3 becomes "fe80::1%3", while a global address is printed
// unchanged.
std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
    std::array<char, AVAHI_ADDRESS_STR_MAX> text{};
    avahi_address_snprint(text.data(), text.size(), &address);
    std::string result(text.data());
    // A link-local IPv6 address means nothing without its interface.
    if (address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
        (address.data.ipv6.address[1] & 0xc0) == 0x80) {
        // Appended piece by piece: GCC 12 at -O3 takes `"%" + std::string&&`
        // for an overlapping copy and warns.
        result += '%';
        result += std::to_string(interface);
    }
    return result;
}

} // namespace

std::shared_ptr<DnsSdResolver> DnsSdResolver::create(asio::io_context& queue) {
    return std::shared_ptr<DnsSdResolver>(new DnsSdResolver(queue));
}

// Captures the queue by reference, so it must outlive every connection that uses this resolver.
ServiceResolver DnsSdResolver::forConnections(asio::io_context& queue) {
    return [&queue](const Endpoint::Service& service,
                    std::function<void(std::optional<Endpoint::HostPort>, std::string)> done) {
        auto resolver = create(queue);
        // The completion holds the resolver, keeping it alive while the lookup runs. The reference
        // is dropped once `finish` has moved the completion out and called it, or once `cancel`
        // clears it.
        resolver->resolve(service, [resolver, done = std::move(done)](const Result& result) {
            if (const auto* address = std::get_if<Endpoint::HostPort>(&result)) {
                // On success the reason is empty.
                done(*address, {});
            } else {
                done(std::nullopt, std::get<std::string>(result));
            }
        });
    };
}

DnsSdResolver::DnsSdResolver(asio::io_context& queue)
    : queue_(queue),
      connection_(AvahiClientConnection::create(
          queue, [this](AvahiClientState state, int error) { onClientState(state, error); })) {}

DnsSdResolver::~DnsSdResolver() = default;

void DnsSdResolver::resolve(const Endpoint::Service& service, Completion completion) {
    // `cancel` bumps `lookup_`, so a result already posted for the earlier lookup is discarded.
    cancel();
    service_ = service;
    completion_ = std::move(completion);
    // Opening reports the first state at once: running starts the lookup from there.
    if (const int error = connection_->open(); error != AVAHI_OK) {
        // `service_` is already set, so `finish` accepts this error and posts it.
        finish("cannot reach avahi-daemon (" + AvahiClientConnection::describe(error) + ")");
    }
}

void DnsSdResolver::cancel() {
    ++lookup_;
    service_.reset();
    completion_ = nullptr;
    release();
}

void DnsSdResolver::onClientState(AvahiClientState state, int error) {
    switch (state) {
    // The host renaming itself does not affect the lookup, so only running, connecting and failure
    // lead anywhere.
    case AVAHI_CLIENT_S_RUNNING: startLookup(); break;
    case AVAHI_CLIENT_CONNECTING: finish(std::string("avahi-daemon is not running")); break;
    case AVAHI_CLIENT_FAILURE:
        // The resolver died with the client and is dropped before the failure is reported.
        resolver_.reset();
        finish("lost avahi-daemon (" + AvahiClientConnection::describe(error) + ")");
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION: break;
    }
}

void DnsSdResolver::startLookup() {
    // Guards against a repeated running state starting a second resolver, and against a lookup
    // already finished or cancelled.
    if (!service_ || resolver_) {
        return;
    }
    // The address family the service was found with: a host also names
    // addresses of families its listener may not serve.
    resolver_.reset(avahi_service_resolver_new(
        connection_->client(), service_->interfaceIndex, service_->protocol, service_->name.c_str(),
        service_->type.c_str(), service_->domain.empty() ? nullptr : service_->domain.c_str(), service_->protocol,
        AvahiLookupFlags{}, &DnsSdResolver::onResolve, this));
    if (!resolver_) {
        finish(AvahiClientConnection::describe(avahi_client_errno(connection_->client())));
    }
}

void DnsSdResolver::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                              const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                              void* userdata) {
    auto* self = static_cast<DnsSdResolver*>(userdata);
    // Drops callbacks from a resolver that has since been released or replaced.
    if (self->resolver_.get() != resolver) {
        return;
    }
    // FOUND without an address counts as a failure.
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        self->finish(Endpoint::HostPort{addressText(*address, interface), port});
    } else {
        self->finish("cannot find " + std::string(name != nullptr ? name : "the service") + " on the network (" +
                     AvahiClientConnection::describe(avahi_client_errno(avahi_service_resolver_get_client(resolver))) +
                     ")");
    }
}

// Avahi objects are released outside Avahi's callbacks, then the owner hears
// the result.
void DnsSdResolver::finish(Result result) {
    // Each lookup finishes only once: a later error or result is ignored after `service_` is
    // cleared.
    if (!service_) {
        return;
    }
    service_.reset();
    // Holding the resolver weakly means that dropping it cancels the completion. The captured
    // `lookup_` filters out lookups restarted or cancelled in between.
    asio::post(queue_, [weak = weak_from_this(), lookup = lookup_, result = std::move(result)] {
        auto self = weak.lock();
        if (!self || self->lookup_ != lookup) {
            return;
        }
        self->release();
        // The completion is moved out and the member cleared before the call, so a `resolve` made
        // from inside the completion installs its own completion undisturbed.
        if (auto completion = std::move(self->completion_)) {
            self->completion_ = nullptr;
            completion(result);
        }
    });
}

// Called both from `cancel` and after a lookup ends, so each lookup opens its own client
// connection.
void DnsSdResolver::release() {
    resolver_.reset();
    connection_->close();
}

} // namespace quillsway
