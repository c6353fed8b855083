/*
 * Advertises one service through avahi-daemon and reports the outcome as Published or Failed
 * events. `publish` stores the service and either opens the client connection or registers at
 * once. From then on, client state changes drive `registerService`, and entry-group callbacks
 * report success or rename the service after a network collision. Every event goes through
 * `deliver` to a queued handler, so the owner hears it later on the queue. Both `publish` and
 * `withdraw` drop events still queued from an earlier publication.
 */
#include "transport/DnsSdPublisher.hpp"

#include "protocol/ProtocolVersion.hpp"
#include "support/Log.hpp"
#include "transport/ServiceTxt.hpp"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>

namespace quillsway {

namespace {

// Prefix of every Failed reason this publisher produces.
const std::string notPublished = "Not advertised on the network: ";

// Each collision yields the next alternative name; a network that rejects
// this many in a row is not worth chasing further.
constexpr int maxLocalCollisions = 64;

// Falls back to the unchanged name when Avahi gives no alternative, so the collision loop retries
// the same name until its limit.
std::string alternativeName(const std::string& name) {
    const AvahiText alternative(avahi_alternative_service_name(name.c_str()));
    return alternative ? alternative.get() : name;
}

} // namespace

// Built with `new` because the constructor is private.
std::shared_ptr<DnsSdPublisher> DnsSdPublisher::create(asio::io_context& queue) {
    return std::shared_ptr<DnsSdPublisher>(new DnsSdPublisher(queue));
}

// The client-state callback captures `this` raw. Members are destroyed in reverse order, so
// `group_` is freed before `connection_` is released.
DnsSdPublisher::DnsSdPublisher(asio::io_context& queue)
    : connection_(AvahiClientConnection::create(
          queue, [this](AvahiClientState state, int error) { onClientState(state, error); })),
      events_(queue) {}

DnsSdPublisher::~DnsSdPublisher() = default;

void DnsSdPublisher::publish(const std::string& name, const Uuid& computerID, std::uint16_t port) {
    // Clears events of the previous publication so the handler never hears about a service that
    // has since been replaced.
    events_.dropQueued();
    service_ = Service{name, computerID, port};
    // No client yet: the state reported by `open` starts the registration. Only a failure to open
    // is reported here.
    if (connection_->client() == nullptr) {
        // Opening reports the first state at once: running publishes from there.
        if (const int error = connection_->open(); error != AVAHI_OK) {
            deliver({Event::Failed{notPublished + "cannot reach avahi-daemon (" +
                                   AvahiClientConnection::describe(error) + ")"}});
        }
        return;
    }
    // While the daemon is registering or colliding nothing is sent yet; `onClientState` registers
    // once the client is running.
    if (connection_->isRunning()) {
        registerService();
    } else if (avahi_client_get_state(connection_->client()) == AVAHI_CLIENT_CONNECTING) {
        deliver({Event::Failed{notPublished + "avahi-daemon is not running"}});
    }
}

// The entry group is freed before the connection is closed, because the group belongs to the
// client.
void DnsSdPublisher::withdraw() {
    events_.dropQueued();
    service_.reset();
    forgetGroup();
    connection_->close();
}

// `published_` becomes true only on AVAHI_ENTRY_GROUP_ESTABLISHED. After collisions the name
// returned can differ from the one passed to `publish`.
std::optional<std::string> DnsSdPublisher::publishedName() const {
    if (published_ && service_) {
        return service_->name;
    }
    return std::nullopt;
}

void DnsSdPublisher::onClientState(AvahiClientState state, int error) {
    switch (state) {
    // `registerService` does nothing when no service is set, so a running client without a
    // publication stays idle.
    case AVAHI_CLIENT_S_RUNNING: registerService(); break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming the host; the service is added again once it runs.
        published_ = false;
        if (group_) {
            // Resetting keeps the group object, so the next `registerService` reuses it instead of
            // creating another.
            avahi_entry_group_reset(group_.get());
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        published_ = false;
        if (service_) {
            deliver({Event::Failed{notPublished + "avahi-daemon is not running"}});
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        // The group died with the client; a new client takes over.
        forgetGroup();
        if (service_) {
            deliver(
                {Event::Failed{notPublished + "lost avahi-daemon (" + AvahiClientConnection::describe(error) + ")"}});
        }
        break;
    }
}

// Static trampoline for Avahi; `userdata` is the publisher passed in `registerService`.
void DnsSdPublisher::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<DnsSdPublisher*>(userdata);
    // Ignores callbacks from a group that has been replaced, and any callback that arrives after
    // `withdraw`.
    if (self->group_.get() != group || !self->service_) {
        return;
    }
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->published_ = true;
        self->deliver({Event::Published{self->service_->name}});
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        self->published_ = false;
        // Picks the next name and registers again; `registerService` resets the group before
        // adding the renamed service.
        self->service_->name = alternativeName(self->service_->name);
        Log::notice("Service name taken on the network; trying " + self->service_->name);
        self->registerService();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->published_ = false;
        self->deliver({Event::Failed{
            notPublished + AvahiClientConnection::describe(avahi_client_errno(avahi_entry_group_get_client(group)))}});
        break;
    // Intermediate states produce no event; only established, collision and failure are reported.
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
}

void DnsSdPublisher::registerService() {
    if (!service_ || !connection_->isRunning()) {
        return;
    }
    // Stays false from here until the group reports established, so `publishedName` is empty while
    // registration is pending.
    published_ = false;
    if (!group_) {
        // A group is created once per client and then reused. If creation fails, the reason comes
        // from the client's error number.
        group_.reset(avahi_entry_group_new(connection_->client(), &DnsSdPublisher::onGroupState, this));
        if (!group_) {
            deliver({Event::Failed{notPublished +
                                   AvahiClientConnection::describe(avahi_client_errno(connection_->client()))}});
            return;
        }
    }
    const auto txt = ServiceTxt::record(service_->computerID);
    const std::string type(ProtocolVersion::serviceType);
    int error = AVAHI_OK;
    // Retries only on a local collision. If every add collides, the loop ends after 64 names with
    // the error still AVAHI_ERR_COLLISION, and that reaches the failure report below.
    for (int attempt = 0; attempt < maxLocalCollisions; ++attempt) {
        // Reset before each add so the group holds only the current attempt's entry.
        avahi_entry_group_reset(group_.get());
        error = avahi_entry_group_add_service_strlst(group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags{}, service_->name.c_str(), type.c_str(), nullptr,
                                                     nullptr, service_->port, txt.get());
        if (error != AVAHI_ERR_COLLISION) {
            break;
        }
        // Another program on this computer already holds the name.
        service_->name = alternativeName(service_->name);
        Log::notice("Service name taken on this computer; trying " + service_->name);
    }
    if (error == AVAHI_OK) {
        // The commit only starts the registration; success arrives later as ESTABLISHED in
        // `onGroupState`.
        error = avahi_entry_group_commit(group_.get());
    }
    if (error != AVAHI_OK) {
        // The reset leaves no partly added entry in the group after a failure.
        avahi_entry_group_reset(group_.get());
        deliver({Event::Failed{notPublished + AvahiClientConnection::describe(error)}});
    }
}

void DnsSdPublisher::forgetGroup() {
    published_ = false;
    group_.reset();
}

void DnsSdPublisher::setHandler(Handler handler) { events_.set(std::move(handler)); }

// Failures are logged at once, but the handler runs later from the queue, never inside the
// caller's `publish` or Avahi callback.
void DnsSdPublisher::deliver(Event event) {
    if (std::holds_alternative<Event::Failed>(event.value)) {
        Log::error(std::get<Event::Failed>(event.value).reason);
    }
    events_.post(std::move(event));
}

} // namespace quillsway
