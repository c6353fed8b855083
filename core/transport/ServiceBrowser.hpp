#pragma once

#include "transport/AvahiClientConnection.hpp"
#include "transport/DiscoveredService.hpp"
#include "transport/QueuedHandler.hpp"

#include <avahi-client/lookup.h>

#include <asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace quillsway {

// Finds the computers that publish "_quillsway._tcp" in the default domain,
// with the hints of their TXT records. Runs on the network queue; every
// change delivers the whole list, sorted by name.
class ServiceBrowser {
public:
    struct Event {
        struct Results {
            std::vector<DiscoveredService> services;
        };
        struct Failed {
            std::string reason;
        };

        std::variant<Results, Failed> value;
    };

    // Services past this count are ignored: a hostile network cannot make the
    // browser track (and resolve) without bound.
    static constexpr std::size_t defaultMaxServices = 256;

    using Handler = QueuedHandler<Event>::Handler;

    static std::shared_ptr<ServiceBrowser> create(asio::io_context& queue,
                                                  std::size_t maxServices = defaultMaxServices);
    ~ServiceBrowser();

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // (Re)starts browsing. Avahi has no peer-to-peer interfaces, so the flag
    // changes nothing here.
    void start(bool includePeerToPeer);
    // Events of the run it ends that are still on their way are dropped, here
    // and on a new `start`.
    void stop();

    // May be replaced or cleared at any time, also from inside the handler.
    void setHandler(Handler handler);

private:
    // One service as Avahi sees it: the same name may come on several
    // interfaces and protocols, yet is listed once.
    using InstanceKey = std::tuple<std::string, AvahiIfIndex, AvahiProtocol, std::string>;
    struct Instance {
        AvahiServiceResolverHandle resolver;
        bool settled = false; // resolved, or given up on
        bool resolved = false;
        std::optional<Uuid> computerID;
        std::optional<std::int64_t> protocolMajor;
    };

    ServiceBrowser(asio::io_context& queue, std::size_t maxServices);

    void onClientState(AvahiClientState state, int error);
    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* userdata);
    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags flags, void* userdata);
    void createBrowser();
    void addInstance(InstanceKey key);
    void forgetEverything();
    void deliverResults(bool evenIfUnchanged);
    void deliver(Event event);

    const std::size_t maxServices_;
    std::shared_ptr<AvahiClientConnection> connection_;
    AvahiServiceBrowserHandle browser_;
    bool browsing_ = false;
    bool warnedFull_ = false;
    std::map<InstanceKey, Instance> instances_;
    std::optional<std::vector<DiscoveredService>> delivered_;
    QueuedHandler<Event> events_;
};

} // namespace quillsway
