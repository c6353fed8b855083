#pragma once

#include "protocol/Uuid.hpp"
#include "transport/AvahiClientConnection.hpp"
#include "transport/QueuedHandler.hpp"

#include <avahi-client/publish.h>

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillsway {

// Publishes this computer as a "_quillsway._tcp" service in the default domain
// through avahi-daemon, with the TXT keys "v" (protocol major version) and "id"
// (the installation identifier) and nothing else. Runs on the network queue;
// problems arrive as events and nothing throws.
class DnsSdPublisher {
public:
    struct Event {
        // The service is on the network under this name (after a name
        // collision, the alternative the daemon accepted).
        struct Published {
            std::string name;
            friend bool operator==(const Published&, const Published&) = default;
        };
        // The service is not (or no longer) on the network; the text says why.
        struct Failed {
            std::string reason;
            friend bool operator==(const Failed&, const Failed&) = default;
        };

        std::variant<Published, Failed> value;

        friend bool operator==(const Event&, const Event&) = default;
    };

    using Handler = QueuedHandler<Event>::Handler;

    static std::shared_ptr<DnsSdPublisher> create(asio::io_context& queue);
    ~DnsSdPublisher();

    DnsSdPublisher(const DnsSdPublisher&) = delete;
    DnsSdPublisher& operator=(const DnsSdPublisher&) = delete;

    // Publishes, replacing anything published before.
    void publish(const std::string& name, const Uuid& computerID, std::uint16_t port);
    // Takes the service off the network. Events of earlier publications that
    // are still on their way are dropped, here and on a new `publish`.
    void withdraw();

    // The name the service is currently published under, if it is.
    std::optional<std::string> publishedName() const;

    // May be replaced or cleared at any time, also from inside the handler.
    void setHandler(Handler handler);

private:
    struct Service {
        std::string name;
        Uuid computerID;
        std::uint16_t port = 0;
    };

    explicit DnsSdPublisher(asio::io_context& queue);

    void onClientState(AvahiClientState state, int error);
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void registerService();
    void forgetGroup();
    void deliver(Event event);

    std::shared_ptr<AvahiClientConnection> connection_;
    AvahiEntryGroupHandle group_;
    std::optional<Service> service_;
    bool published_ = false;
    QueuedHandler<Event> events_;
};

} // namespace quillsway
