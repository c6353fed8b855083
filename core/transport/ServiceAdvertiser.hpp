#pragma once

#include "protocol/Uuid.hpp"
#include "transport/DnsSdPublisher.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/HandshakeIntake.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillsway {

// The computer's TLS-PSK listener, published as a DNS-SD service while it
// listens; publication problems never stop the listening. Accepted peers
// reach the owner only once they hold one of the listener's keys (see
// HandshakeIntake for the bounds before that). Runs on the io_context it was
// made with; owners call in from there only. Owned by shared_ptr; pending
// operations hold it weakly.
class ServiceAdvertiser : public std::enable_shared_from_this<ServiceAdvertiser> {
public:
    struct Event {
        struct Ready {
            std::uint16_t port;
        };
        struct Failed {
            std::string reason;
        };
        // Started, its handshake done with one of the listener's keys
        // (`isOpen`, `pskIdentity` set). The owner sets its handler during
        // this event, before anything can arrive, or drops it.
        struct NewConnection {
            std::shared_ptr<FramedConnection> connection;
        };
        struct Stopped {};
        // On the network under this name (the requested one, or the
        // alternative taken after a name collision).
        struct Published {
            std::string name;
        };
        // Listening goes on, but the service cannot be found by browsing.
        struct PublicationFailed {
            std::string reason;
        };

        // An accepted peer that did not complete its handshake: the TLS or
        // socket reason, the timeout's text, or HandshakeIntake::limitReason.
        struct HandshakeFailed {
            std::string reason;
        };

        std::variant<Ready, Failed, NewConnection, Stopped, Published, PublicationFailed, HandshakeFailed> value;
    };
    using Handler = std::function<void(const Event&)>;

    static std::shared_ptr<ServiceAdvertiser> create(asio::io_context& io);
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    // May be replaced or cleared at any time, also from inside the handler.
    void setHandler(Handler handler);

    // Listens and publishes; handshakes ask `keys` for the key of the identity a
    // client names. A listener running with the same name, identifier, port and
    // peer-to-peer choice only takes the new lookup: its socket, port, publication
    // and pending handshakes stay. Otherwise replaces any running listener (which
    // reports `stopped`) and closes its pending handshakes. Port 0 lets the system
    // choose.
    void start(const std::string& serviceName, const Uuid& computerID, SecureTransport::KeyLookup keys,
               std::uint16_t port, bool includePeerToPeer);
    void stop();
    // From the next start on, listens on the loopback address only and publishes nothing:
    // for a listener nobody on the network may reach.
    void setLoopbackOnly(bool loopbackOnly) { loopbackOnly_ = loopbackOnly; }

    std::optional<std::uint16_t> port() const;
    std::optional<asio::ip::tcp::endpoint> localEndpoint() const;
    bool isRunning() const { return listener_ != nullptr; }

private:
    // What a listener was started with, beside its keys.
    struct Settings {
        std::string serviceName;
        Uuid computerID;
        std::uint16_t requestedPort = 0;
        bool includePeerToPeer = false;
        bool loopbackOnly = false;
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    struct Listener {
        Listener(asio::io_context& io, Settings settings, SecureTransport::Parameters parameters,
                 std::shared_ptr<HandshakeIntake> intake);
        asio::ip::tcp::acceptor acceptor;
        asio::steady_timer retry;
        Settings settings;
        std::shared_ptr<SecureTransport::TlsOptions> tls;
        std::shared_ptr<HandshakeIntake> intake;
        std::uint16_t port = 0;
    };

    explicit ServiceAdvertiser(asio::io_context& io);

    void accept(const std::shared_ptr<Listener>& listener);
    void onAccepted(const std::shared_ptr<Listener>& listener, const asio::error_code& error,
                    asio::ip::tcp::socket socket);
    void onIntake(const HandshakeIntake::Event& event);
    void closeListener();
    void cancelListener();
    void onPublication(const DnsSdPublisher::Event& event);
    void post(Event event, const std::shared_ptr<Listener>& listener);
    void deliver(const Event& event);

    asio::io_context& io_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<DnsSdPublisher> publisher_;
    std::shared_ptr<Handler> handler_;
    bool loopbackOnly_ = false;
};

} // namespace quillsway
