/*
 * Opens a TCP acceptor, reports it through events, publishes it over DNS-SD unless loopback-only,
 * and keeps one asynchronous accept pending at a time, passing each accepted socket to the
 * listener's HandshakeIntake. The current listener lives in listener_. Each pending accept, retry
 * wait and tied event carries its own Listener pointer and does nothing once listener_ points
 * elsewhere, so a replaced or stopped listener falls silent. Events raised inside start or stop
 * are posted to the io_context, while completions deliver at once. Callbacks hold the advertiser
 * weakly and stop when it is gone.
 */
#include "transport/ServiceAdvertiser.hpp"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <cerrno>

namespace quillsway {
namespace {

// Out of descriptors or memory: the listener waits a moment instead of spinning.
bool isResourceShortage(const asio::error_code& error) {
    // Only OS error codes count, so an asio-specific error whose number happens to match one of
    // these values is not mistaken for a shortage.
    if (error.category() != asio::system_category()) return false;
    const int code = error.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// At most about ten accept attempts a second while the shortage lasts.
constexpr auto shortageRetry = std::chrono::milliseconds(100);

// Errors of one connection that accept(2) reports in its own place: the
// listener is fine and accepts again at once.
bool isTransient(const asio::error_code& error) {
    if (error.category() != asio::system_category()) return false;
    switch (error.value()) {
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    // For any of these the accepted socket is unusable, but the acceptor itself still works.
    case ENETUNREACH: return true;
    default: return false;
    }
}

// Dual-stack where IPv6 exists, plain IPv4 where it does not; or IPv4's loopback alone.
// Absent when neither opens.
std::optional<asio::ip::tcp::endpoint> openAddress(asio::ip::tcp::acceptor& acceptor, std::uint16_t port,
                                                   bool loopbackOnly) {
    asio::error_code error;
    if (loopbackOnly) {
        acceptor.open(asio::ip::tcp::v4(), error);
        if (error) return std::nullopt;
        // Close-on-exec is set right after opening, before bind and listen can expose the port.
        SecureTransport::keepFromChildren(acceptor.native_handle());
        // Only the address to bind to: a requested port of 0 stays 0 here, and the system picks
        // the port at bind.
        return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port);
    }
    acceptor.open(asio::ip::tcp::v6(), error);
    // Turning off v6-only lets the IPv6 socket also take IPv4 peers as mapped addresses. If
    // opening or this option fails, the socket is closed and reopened as plain IPv4.
    if (!error) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error) {
        SecureTransport::keepFromChildren(acceptor.native_handle());
        return asio::ip::tcp::endpoint(asio::ip::address_v6::any(), port);
    }
    acceptor.close(error);
    error.clear();
    acceptor.open(asio::ip::tcp::v4(), error);
    if (error) return std::nullopt;
    SecureTransport::keepFromChildren(acceptor.native_handle());
    return asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port);
}

} // namespace

// The includePeerToPeer flag of the parameters is not kept here; it lives on in settings.
ServiceAdvertiser::Listener::Listener(asio::io_context& io, Settings settings, SecureTransport::Parameters parameters,
                                      std::shared_ptr<HandshakeIntake> intake)
    : acceptor(io),
      retry(io),
      settings(std::move(settings)),
      tls(std::move(parameters.tls)),
      intake(std::move(intake)) {}

std::shared_ptr<ServiceAdvertiser> ServiceAdvertiser::create(asio::io_context& io) {
    // The constructor is private so the advertiser is always owned by a shared_ptr. weak_from_this
    // only yields a live pointer after that, which is why the publisher's handler is set here and
    // not in the constructor.
    auto advertiser = std::shared_ptr<ServiceAdvertiser>(new ServiceAdvertiser(io));
    advertiser->publisher_->setHandler([weak = advertiser->weak_from_this()](const DnsSdPublisher::Event& event) {
        if (auto self = weak.lock()) self->onPublication(event);
    });
    return advertiser;
}

ServiceAdvertiser::ServiceAdvertiser(asio::io_context& io) : io_(io), publisher_(DnsSdPublisher::create(io)) {}

// No Stopped event and no withdraw: a posted event could not lock the advertiser any more.
ServiceAdvertiser::~ServiceAdvertiser() {
    if (listener_) closeListener();
}

void ServiceAdvertiser::setHandler(Handler handler) {
    // Held by shared_ptr so that deliver's copy keeps a handler alive when it replaces or clears
    // itself mid-call.
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

void ServiceAdvertiser::start(const std::string& serviceName, const Uuid& computerID, SecureTransport::KeyLookup keys,
                              std::uint16_t port, bool includePeerToPeer) {
    // loopbackOnly_ is part of the settings, so toggling it makes the next start rebuild the
    // listener even when all else matches.
    Settings settings{serviceName, computerID, port, includePeerToPeer, loopbackOnly_};
    if (listener_ && listener_->settings == settings) {
        listener_->tls->setLookup(std::move(keys));
        return;
    }
    // The old listener is closed and its Stopped event posted before the new one is built. A
    // replacement therefore reports Stopped, then Ready or Failed, and the old listener is gone
    // even if the new one fails.
    cancelListener();

    std::shared_ptr<Listener> listener;
    // Both listenerParameters and HandshakeIntake::create may throw. Any exception becomes the
    // generic reason "listener_init".
    try {
        auto parameters = SecureTransport::listenerParameters(std::move(keys), includePeerToPeer);
        auto intake =
            HandshakeIntake::create(parameters, [weak = weak_from_this()](const HandshakeIntake::Event& event) {
                if (auto self = weak.lock()) self->onIntake(event);
            });
        listener = std::make_shared<Listener>(io_, std::move(settings), std::move(parameters), std::move(intake));
    } catch (const std::exception&) {
        // Untied (null listener), so it is delivered even though no listener is current.
        post(Event{Event::Failed{"listener_init"}}, nullptr);
        return;
    }
    auto& acceptor = listener->acceptor;
    asio::error_code error;
    const auto local = openAddress(acceptor, port, loopbackOnly_);
    if (!local) {
        post(Event{Event::Failed{"listener_init"}}, nullptr);
        return;
    }
    // The result of this call is not checked: bind overwrites error either way.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(*local, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // With port 0 the system's choice is read back, for example requested 0, bound 40211: Ready
    // and port() give 40211.
    if (!error) listener->port = acceptor.local_endpoint(error).port();
    if (error) {
        post(Event{Event::Failed{error.message()}}, nullptr);
        return;
    }
    // Set before Ready is posted, so the tied event finds its listener current when it runs.
    listener_ = listener;
    // Tied to this listener: if stop or another start runs before the queue gets to it, the event
    // is dropped.
    post(Event{Event::Ready{listener->port}}, listener);
    if (!loopbackOnly_) publisher_->publish(serviceName, computerID, listener->port);
    accept(listener);
}

void ServiceAdvertiser::stop() { cancelListener(); }

std::optional<std::uint16_t> ServiceAdvertiser::port() const {
    if (!listener_) return std::nullopt;
    return listener_->port;
}

std::optional<asio::ip::tcp::endpoint> ServiceAdvertiser::localEndpoint() const {
    asio::error_code error;
    if (!listener_) return std::nullopt;
    auto endpoint = listener_->acceptor.local_endpoint(error);
    if (error) return std::nullopt;
    return endpoint;
}

void ServiceAdvertiser::accept(const std::shared_ptr<Listener>& listener) {
    listener->acceptor.async_accept(
        [weak = weak_from_this(), listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (auto self = weak.lock()) self->onAccepted(listener, error, std::move(socket));
        });
}

void ServiceAdvertiser::onAccepted(const std::shared_ptr<Listener>& listener, const asio::error_code& error,
                                   asio::ip::tcp::socket socket) {
    // Closing the acceptor completes its pending accept with operation_aborted, and a replaced
    // listener fails the identity check; either way its accept loop ends here.
    if (listener != listener_ || error == asio::error::operation_aborted) return;
    if (isTransient(error)) {
        accept(listener);
        return;
    }
    if (isResourceShortage(error)) {
        // Waits on the listener's own timer, so closeListener's cancel ends the wait, and a
        // replaced listener is checked again before accepting.
        listener->retry.expires_after(shortageRetry);
        listener->retry.async_wait([weak = weak_from_this(), listener](const asio::error_code& cancelled) {
            auto self = weak.lock();
            if (self && !cancelled && listener == self->listener_) self->accept(listener);
        });
        return;
    }
    if (error) {
        // Any other error ends the listener: no Stopped is sent, and Failed is delivered directly
        // because this runs from a completion.
        closeListener();
        publisher_->withdraw();
        deliver(Event{Event::Failed{error.message()}});
        return;
    }
    // The next accept is queued before the socket is handed over, so handshakes never hold up
    // accepting.
    accept(listener);
    // Nobody would take it: no handshake is worth running.
    if (handler_) listener->intake->admit(std::move(socket));
}

// The intake reports from accept and connection completions, never from
// inside start or stop, so its events need no posting.
void ServiceAdvertiser::onIntake(const HandshakeIntake::Event& event) {
    if (const auto* authenticated = std::get_if<HandshakeIntake::Event::Authenticated>(&event.value)) {
        deliver(Event{Event::NewConnection{authenticated->connection}});
    } else {
        deliver(Event{Event::HandshakeFailed{std::get<HandshakeIntake::Event::Failed>(event.value).reason}});
    }
}

void ServiceAdvertiser::closeListener() {
    // Moving leaves listener_ empty first, so completions triggered by the closing below see no
    // current listener.
    auto listener = std::move(listener_);
    asio::error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
    listener->intake->cancelAll();
}

void ServiceAdvertiser::cancelListener() {
    // Without a listener nothing happens, so a second stop posts no second Stopped.
    if (!listener_) return;
    closeListener();
    publisher_->withdraw();
    post(Event{Event::Stopped{}}, nullptr);
}

// The publisher's events already come through the queue.
void ServiceAdvertiser::onPublication(const DnsSdPublisher::Event& event) {
    // Publication results that arrive after the listener ended are dropped.
    if (!listener_) return;
    if (const auto* published = std::get_if<DnsSdPublisher::Event::Published>(&event.value)) {
        deliver(Event{Event::Published{published->name}});
    } else {
        deliver(Event{Event::PublicationFailed{std::get<DnsSdPublisher::Event::Failed>(event.value).reason}});
    }
}

// Events leave through the queue, never from inside start or stop. Those tied
// to a listener are dropped once it is no longer the current one.
void ServiceAdvertiser::post(Event event, const std::shared_ptr<Listener>& listener) {
    asio::post(io_, [weak = weak_from_this(), current = std::weak_ptr<Listener>(listener), tied = listener != nullptr,
                     event = std::move(event)] {
        auto self = weak.lock();
        if (!self) return;
        // expired covers a listener already destroyed. Otherwise a tied event still needs its
        // listener to be listener_ at delivery time.
        if (tied && (current.expired() || current.lock() != self->listener_)) return;
        self->deliver(event);
    });
}

void ServiceAdvertiser::deliver(const Event& event) {
    // The copy keeps the handler alive for the whole call even if it calls setHandler.
    if (const auto handler = handler_) (*handler)(event);
}

} // namespace quillsway
