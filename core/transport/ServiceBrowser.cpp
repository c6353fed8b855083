/*
 * Browses Avahi for the protocol's service type and resolves each instance's TXT record. It keeps
 * every (name, interface, protocol, domain) instance in a map but lists each name only once. The
 * Avahi client reports its state to onClientState; once the client is running, a browser is made
 * whose callbacks add and remove instances, and each instance gets a resolver whose result fills
 * in its hints. Every change rebuilds the whole list and posts it through the queued handler only
 * if it differs from the last one posted. stop clears all state and drops queued events, and start
 * always stops first.
 */
#include "transport/ServiceBrowser.hpp"

#include "protocol/ProtocolVersion.hpp"
#include "support/Log.hpp"
#include "transport/ServiceTxt.hpp"

#include <avahi-common/error.h>

namespace quillsway {

namespace {

// Prefix of every Failed reason this browser reports.
const std::string cannotBrowse = "Cannot look for computers on the network: ";

// Lists match only when they have the same length and, pair by pair, are equal under operator==
// and also in endpoint and protocolMajor. Order matters.
bool sameList(const std::vector<DiscoveredService>& a, const std::vector<DiscoveredService>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]) || a[i].endpoint != b[i].endpoint || a[i].protocolMajor != b[i].protocolMajor) {
            return false;
        }
    }
    return true;
}

} // namespace

std::shared_ptr<ServiceBrowser> ServiceBrowser::create(asio::io_context& queue, std::size_t maxServices) {
    return std::shared_ptr<ServiceBrowser>(new ServiceBrowser(queue, maxServices));
}

ServiceBrowser::ServiceBrowser(asio::io_context& queue, std::size_t maxServices)
    : maxServices_(maxServices),
      connection_(AvahiClientConnection::create(
          queue, [this](AvahiClientState state, int error) { onClientState(state, error); })),
      events_(queue) {}

ServiceBrowser::~ServiceBrowser() = default;

// The flag is ignored. Stopping first means a restart begins with an empty map and no earlier
// list, and drops old queued events.
void ServiceBrowser::start(bool) {
    stop();
    browsing_ = true;
    // Opening reports the first state at once: running starts the browse from there.
    if (const int error = connection_->open(); error != AVAHI_OK) {
        deliver({Event::Failed{cannotBrowse + "cannot reach avahi-daemon (" + AvahiClientConnection::describe(error) +
                               ")"}});
    }
}

void ServiceBrowser::stop() {
    browsing_ = false;
    // Dropped before clearing, so no result of the old run reaches the handler after stop returns.
    events_.dropQueued();
    forgetEverything();
    connection_->close();
}

void ServiceBrowser::onClientState(AvahiClientState state, int error) {
    switch (state) {
    // createBrowser refuses a second browser, so repeated running states are harmless.
    case AVAHI_CLIENT_S_RUNNING: createBrowser(); break;
    case AVAHI_CLIENT_CONNECTING:
        if (browsing_) {
            deliver({Event::Failed{cannotBrowse + "avahi-daemon is not running"}});
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        // Browser and resolvers died with the client; a new client takes over.
        browser_.reset();
        for (auto& [key, instance] : instances_) {
            instance.resolver.reset();
        }
        if (browsing_) {
            deliver(
                {Event::Failed{cannotBrowse + "lost avahi-daemon (" + AvahiClientConnection::describe(error) + ")"}});
            instances_.clear();
            // If a non-empty list had been delivered, an empty list now follows the failure. A
            // list of 3 services, for example, becomes an empty Results.
            deliverResults(false);
        }
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION: break;
    }
}

void ServiceBrowser::createBrowser() {
    // No browser outside a run, and none beside an existing one.
    if (!browsing_ || browser_) {
        return;
    }
    const std::string type(ProtocolVersion::serviceType);
    // Unspecified interface and protocol mean every interface and both IPv4 and IPv6; a null
    // domain means the default domain. this is the userdata the static callbacks cast back.
    browser_.reset(avahi_service_browser_new(connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                             nullptr, AvahiLookupFlags{}, &ServiceBrowser::onBrowse, this));
    if (!browser_) {
        deliver(
            {Event::Failed{cannotBrowse + AvahiClientConnection::describe(avahi_client_errno(connection_->client()))}});
    }
}

void ServiceBrowser::onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                              AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<ServiceBrowser*>(userdata);
    // Callbacks from a browser that is no longer browser_ are ignored.
    if (self->browser_.get() != browser) {
        return;
    }
    switch (event) {
    case AVAHI_BROWSER_NEW: self->addInstance({name, interface, protocol, domain}); break;
    case AVAHI_BROWSER_REMOVE:
        if (auto found = self->instances_.find({name, interface, protocol, domain}); found != self->instances_.end()) {
            self->instances_.erase(found);
            self->deliverResults(false);
        }
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Tells the owner once that nothing (more) is to be found for now.
        self->deliverResults(!self->delivered_.has_value());
        break;
    case AVAHI_BROWSER_FAILURE:
        self->deliver({Event::Failed{cannotBrowse + AvahiClientConnection::describe(avahi_client_errno(
                                                        avahi_service_browser_get_client(browser)))}});
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    }
}

void ServiceBrowser::addInstance(InstanceKey key) {
    if (instances_.count(key) != 0) {
        return;
    }
    // The cap counts instances, not names: one name seen on two interfaces takes two of the
    // maxServices_ slots. The notice is logged once per run.
    if (instances_.size() >= maxServices_) {
        if (!warnedFull_) {
            warnedFull_ = true;
            Log::notice("Too many services on the network; ignoring the rest");
        }
        return;
    }
    const auto& [name, interface, protocol, domain] = key;
    const std::string type(ProtocolVersion::serviceType);
    Instance instance;
    // The TXT record is all the list needs; addresses are looked up when connecting.
    instance.resolver.reset(avahi_service_resolver_new(connection_->client(), interface, protocol, name.c_str(),
                                                       type.c_str(), domain.c_str(), AVAHI_PROTO_UNSPEC,
                                                       AVAHI_LOOKUP_NO_ADDRESS, &ServiceBrowser::onResolve, this));
    // If no resolver can be made, the instance is settled at once and listed without hints.
    const bool settled = !instance.resolver;
    instance.settled = settled;
    instances_.emplace(std::move(key), std::move(instance));
    // A new instance still resolving does not change the list, since deliverResults skips
    // unsettled instances; its resolver's callback updates the list later.
    if (settled) {
        deliverResults(false);
    }
}

void ServiceBrowser::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                               const char*, const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                               AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<ServiceBrowser*>(userdata);
    // Linear search for the instance that owns this resolver. With no match, nothing changes.
    for (auto& [key, instance] : self->instances_) {
        if (instance.resolver.get() != resolver) {
            continue;
        }
        instance.settled = true;
        if (event == AVAHI_RESOLVER_FOUND) {
            instance.resolved = true;
            const auto hints = ServiceTxt::read(txt);
            instance.computerID = hints.computerID;
            instance.protocolMajor = hints.protocolMajor;
        } else {
            // Listed with what is known so far, possibly without hints.
            instance.resolver.reset();
        }
        self->deliverResults(false);
        return;
    }
}

void ServiceBrowser::forgetEverything() {
    browser_.reset();
    instances_.clear();
    // With delivered_ reset, the next run's first "all for now" posts a list; warnedFull_ is reset
    // so the next run can warn again.
    delivered_.reset();
    warnedFull_ = false;
}

void ServiceBrowser::deliverResults(bool evenIfUnchanged) {
    std::vector<DiscoveredService> services;
    // Keys sort by name first, so each name's instances are neighbours and the
    // names come out in plain string order.
    for (auto first = instances_.begin(); first != instances_.end();) {
        auto last = first;
        const Instance* chosen = nullptr;
        const InstanceKey* chosenKey = nullptr;
        for (; last != instances_.end() && std::get<0>(last->first) == std::get<0>(first->first); ++last) {
            // The first settled instance of a name is taken and is replaced only by a resolved one
            // when it is not itself resolved. For example, if instance 1 failed to resolve and
            // instance 2 resolved, instance 2 is listed. Unsettled instances are never chosen.
            const bool better = chosen == nullptr ? last->second.settled : last->second.resolved && !chosen->resolved;
            if (better) {
                chosen = &last->second;
                chosenKey = &last->first;
            }
        }
        // A name with no settled instance yet is left out until one settles.
        if (chosen != nullptr) {
            const auto& [name, interface, protocol, domain] = *chosenKey;
            services.push_back(
                DiscoveredService{name,
                                  Endpoint{Endpoint::Service{name, std::string(ProtocolVersion::serviceType), domain,
                                                             interface, protocol}},
                                  chosen->computerID, chosen->protocolMajor});
        }
        first = last;
    }
    // An unchanged list is not posted again unless the caller forces it.
    if (!evenIfUnchanged && delivered_ && sameList(*delivered_, services)) {
        return;
    }
    delivered_ = services;
    deliver({Event::Results{std::move(services)}});
}

void ServiceBrowser::setHandler(Handler handler) { events_.set(std::move(handler)); }

void ServiceBrowser::deliver(Event event) {
    if (const auto* failure = std::get_if<Event::Failed>(&event.value)) {
        // Failures are also logged here, even if no handler is set.
        Log::error(failure->reason);
    }
    events_.post(std::move(event));
}

} // namespace quillsway
