#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/FrameDecoder.hpp"
#include "transport/Endpoint.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quillsway {

// Finds the address of a DNS-SD service for a client connection. Calls `done`
// once, on the connection's io_context, with the host and port or with absent
// and the reason.
using ServiceResolver = std::function<void(
    const Endpoint::Service&, std::function<void(std::optional<Endpoint::HostPort>, std::string reason)> done)>;

// One TLS-PSK connection carrying whole frames. Everything runs on the
// io_context it was made with; owners call in from there only. Owned by
// shared_ptr; pending operations hold it weakly.
class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
public:
    struct Event {
        // A view of one frame's payload, valid only during the handler call.
        struct Frame {
            std::span<const std::uint8_t> payload;
        };
        struct Failed {
            std::string reason;
        };
        struct Ready {};
        struct Cancelled {};

        std::variant<Frame, Failed, Ready, Cancelled> value;
    };
    using Handler = std::function<void(const Event&)>;
    // Absent on success; otherwise the reason ("frame_too_large" for a payload
    // the encoder refuses, else the system's text).
    using SendCompletion = std::function<void(const std::optional<std::string>& error)>;

    // Frame bytes handed to `send` and not yet written. A send past it fails
    // the connection with "send_queue_full": a peer that stops reading cannot
    // make us hold its replies without bound.
    static constexpr std::int64_t sendQueueLimitBytes = 1024 * 1024;

    // An inbound connection, TCP already established; the handshake runs at
    // start and must finish within SecureTransport::acceptedHandshakeTimeout.
    static std::shared_ptr<FramedConnection> accepted(asio::ip::tcp::socket socket,
                                                      SecureTransport::Parameters parameters);
    // An outbound connection: resolve, connect and handshake at start. A
    // DNS-SD endpoint needs a resolver; without one the connection fails.
    static std::shared_ptr<FramedConnection> dialing(asio::io_context& io, Endpoint endpoint,
                                                     SecureTransport::Parameters parameters,
                                                     ServiceResolver resolveService = {});

    ~FramedConnection();
    FramedConnection(const FramedConnection&) = delete;
    FramedConnection& operator=(const FramedConnection&) = delete;

    // May be replaced or cleared at any time, also from inside the handler.
    void setHandler(Handler handler);

    void start();
    // The `cancelled` event follows later on the io_context, unless a terminal
    // event was already delivered.
    void cancel();
    void send(std::span<const std::uint8_t> payload, SendCompletion completion = {});

    std::int64_t inFlightBytes() const { return inFlightBytes_; }
    bool isOpen() const { return open_; }
    // The identity the handshake completed with; set from `ready` on.
    const std::optional<std::string>& pskIdentity() const { return pskIdentity_; }
    std::string remoteDescription() const;

private:
    enum class Role { client, server };
    struct Outgoing {
        Bytes frame;
        std::size_t size;
        SendCompletion completion;
    };
    // What pending stream operations touch; each operation holds it, so it
    // outlives them even when the connection is dropped mid-operation.
    struct Link {
        Link(asio::ip::tcp::socket socket, std::shared_ptr<SecureTransport::TlsOptions> options);
        std::shared_ptr<SecureTransport::TlsOptions> tls;
        asio::ssl::stream<asio::ip::tcp::socket> stream;
        // Empty until the handshake is done: unauthenticated peers get no frame buffer.
        Bytes readBuffer;
        Bytes writing;
    };

    FramedConnection(asio::ip::tcp::socket socket, Role role, SecureTransport::Parameters parameters,
                     std::optional<Endpoint> target, ServiceResolver resolveService);

    asio::ip::tcp::socket& tcp() { return link_->stream.next_layer(); }
    const asio::ip::tcp::socket& tcp() const { return link_->stream.next_layer(); }
    void resolveService(const Endpoint::Service& service);
    void resolve(const Endpoint::HostPort& target);
    void connect(const asio::ip::tcp::resolver::results_type& addresses);
    void handshake();
    void receive();
    void onReceived(const asio::error_code& error, std::size_t count);
    void writeNext();
    void onWritten(const asio::error_code& error);

    // Ending: `finished_` once the terminal event is delivered, `ending_` while
    // its delivery is posted; the transport is closed and queued sends
    // complete with `sendError`.
    bool ended() const { return finished_ || ending_; }
    void fail(const std::string& reason);
    void finish(Event event, std::string sendError);
    void finishLater(Event event, std::string sendError);
    void closeTransport(std::string sendError);
    void failQueuedSends();
    void deliver(const Event& event);

    template <typename Body>
    auto weakly(Body body);

    asio::any_io_executor executor_;
    std::shared_ptr<Link> link_;
    Role role_;
    SecureTransport::Parameters parameters_;
    std::optional<Endpoint> target_;
    ServiceResolver resolveService_;
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer deadline_;
    std::string createdFor_;

    FrameDecoder decoder_;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    std::string sendError_;
    bool open_ = false;
    bool started_ = false;
    bool finished_ = false;
    bool ending_ = false;
    std::int64_t inFlightBytes_ = 0;
    std::optional<std::string> pskIdentity_;
    std::shared_ptr<Handler> handler_;
};

} // namespace quillsway
