#pragma once

#include "transport/FramedConnection.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillsway {

// Accepted connections from their TCP accept until their TLS handshake has
// completed with one of the listener's keys. Handshakes run side by side,
// each within SecureTransport::acceptedHandshakeTimeout; only an
// authenticated connection leaves. Runs on the sockets' io_context. Owned by
// shared_ptr; the connections' handlers hold it weakly.
class HandshakeIntake : public std::enable_shared_from_this<HandshakeIntake> {
public:
    struct Event {
        // Started, handshake done, `pskIdentity` set. Its handler is unset:
        // the receiver sets one during this event, before any frame can arrive.
        struct Authenticated {
            std::shared_ptr<FramedConnection> connection;
        };
        struct Failed {
            std::string reason;
        };
        std::variant<Authenticated, Failed> value;
    };
    using Handler = std::function<void(const Event&)>;

    // A source at its cap is refused, so one flooding address holds at most a
    // few handshakes; when all slots are taken the busiest address gives up
    // its oldest, so a flood from many addresses evicts its own first and a
    // newcomer always gets a slot.
    static constexpr std::size_t maxPendingPerAddress = 4;
    static constexpr std::size_t maxPending = 64;
    // The reason given for a connection refused or evicted by these caps.
    static constexpr const char* limitReason = "pending_handshake_limit";

    static std::shared_ptr<HandshakeIntake> create(SecureTransport::Parameters parameters, Handler handler);
    HandshakeIntake(const HandshakeIntake&) = delete;
    HandshakeIntake& operator=(const HandshakeIntake&) = delete;

    // Starts the handshake of a freshly accepted socket, or closes it at once
    // when its address is at its cap.
    void admit(asio::ip::tcp::socket socket);
    // Closes every pending connection without reporting it.
    void cancelAll();

private:
    struct Pending {
        asio::ip::address source;
        std::shared_ptr<FramedConnection> connection;
    };

    HandshakeIntake(SecureTransport::Parameters parameters, Handler handler);

    std::size_t pendingFrom(const asio::ip::address& source) const;
    void evictFromBusiestSource();
    void onConnectionEvent(const FramedConnection* connection, const FramedConnection::Event& event);
    void deliver(const Event& event);

    SecureTransport::Parameters parameters_;
    Handler handler_;
    // In arrival order.
    std::vector<Pending> pending_;
};

} // namespace quillsway
