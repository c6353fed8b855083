#pragma once

#include "transport/FramedConnection.hpp"
#include "transport/HandshakeSlots.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillsway {

// Accepted connections from their TCP accept until their TLS handshake has
// completed with one of the listener's keys, in two stages with places of
// their own (HandshakeSlots, Docs/ADRs/0010-handshake-intake.md): a bare socket waits until the peer's first TLS
// record has fully arrived, and only then is its TLS state built and its
// handshake run. Silent peers and peers stalled inside that record never
// reach the handshake places, so a flood of them cannot keep a tablet's
// handshake from running. Each stage ends by SecureTransport::
// acceptedHandshakeTimeout. An authenticated connection leaves at once: it
// is handed over from inside the completion of its handshake, and no place
// or queue holds it after that. Runs on the sockets' io_context. Owned by
// shared_ptr; pending operations hold it weakly.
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
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Waiting for the first record costs a socket and a few hundred bytes. A
    // real client sends that record right behind its connection's last
    // packet, whatever the path's round trip, so 25 ms covers jitter between
    // two packets and our own loop's delay; 512 places then take every
    // arrival up to 20,000 a second (10,000 from one network).
    static constexpr HandshakeSlotLimits waitingLimits{512, 256, 4, std::chrono::milliseconds(25)};
    // A handshake holds about 125 KiB of TLS state. Its server side lasts one
    // round trip after the first record; 1 s covers a 100 ms path that also
    // resends a lost segment (Linux waits at least 200 ms above the round
    // trip before resending), with room to spare.
    static constexpr HandshakeSlotLimits handshakingLimits{64, 32, 4, std::chrono::seconds(1)};
    // The reason given for a connection refused or evicted by these limits.
    static constexpr const char* limitReason = "pending_handshake_limit";

    // `now` (the steady clock when unset) dates admissions for the limits.
    static std::shared_ptr<HandshakeIntake> create(SecureTransport::Parameters parameters, Handler handler,
                                                   Now now = {});
    HandshakeIntake(const HandshakeIntake&) = delete;
    HandshakeIntake& operator=(const HandshakeIntake&) = delete;

    // Takes a freshly accepted socket, or closes it at once when the limits
    // refuse it.
    void admit(asio::ip::tcp::socket socket);
    // Closes every pending connection without reporting it.
    void cancelAll();

private:
    using Socket = std::shared_ptr<asio::ip::tcp::socket>;
    using Waiting = HandshakeSlots<Socket>::Entry;

    HandshakeIntake(SecureTransport::Parameters parameters, Handler handler, Now now);

    void awaitFirstRecord(const Socket& socket);
    void onReadable(const Socket& socket);
    void startHandshake(Waiting waiting);
    void scheduleExpiry(const asio::any_io_executor& executor);
    void onConnectionEvent(const FramedConnection* connection, const FramedConnection::Event& event);
    void drop(const std::shared_ptr<FramedConnection>& connection);
    void deliver(const Event& event);

    SecureTransport::Parameters parameters_;
    Handler handler_;
    Now now_;
    HandshakeSlots<Socket> waiting_{waitingLimits};
    HandshakeSlots<std::shared_ptr<FramedConnection>> handshaking_{handshakingLimits};
    // Ends waits past their deadline, armed for the oldest; made with the first socket's executor.
    std::optional<asio::steady_timer> expiry_;
    bool expiryArmed_ = false;
};

} // namespace quillsway
