/*
 * Moves each accepted TCP socket through two bounded stages keyed by its source: waiting_, where
 * peeks and a receive low-water mark hold it until the peer's first TLS record is fully queued,
 * then handshaking_, where a FramedConnection runs the handshake. admit enters the first stage,
 * and onReadable then promotes the socket, keeps it waiting or fails it. One steady_timer expires
 * waiting entries oldest first. Pending operations hold the intake and sockets weakly, so
 * releasing a waiting socket ends its wait, and outcomes reach the owner through deliver after the
 * stage state is updated.
 */
#include "transport/HandshakeIntake.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillsway {
namespace {

// Content type (1 byte), version (2), length (2).
constexpr std::size_t recordHeaderBytes = 5;
constexpr std::uint8_t handshakeContentType = 22;
// TLS bounds a plaintext record at 2^14 bytes.
constexpr std::size_t maxRecordBytes = 16384;

// How many bytes make the first record complete, judged from what has come so
// far. A header that is no handshake record's needs nothing more: TLS refuses it.
std::size_t firstRecordBytes(const std::array<std::uint8_t, recordHeaderBytes>& header, std::size_t peeked) {
    if (peeked < recordHeaderBytes) return recordHeaderBytes;
    // Big-endian length: header[3] = 1 and header[4] = 0 give 256, so the record is complete at
    // 261 bytes.
    const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
    // A wrong type or an oversized length needs only the header, so the socket is promoted and the
    // TLS layer refuses it.
    if (header[0] != handshakeContentType || length > maxRecordBytes) return recordHeaderBytes;
    return recordHeaderBytes + length;
}

// The socket's waiter wakes only once `bytes` are queued, or the peer closed.
void wakeAt(asio::ip::tcp::socket& socket, std::size_t bytes) {
    const int value = static_cast<int>(bytes);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

bool peerClosed(asio::ip::tcp::socket& socket) {
    pollfd descriptor{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

const std::string& endOfFileText() {
    static const std::string text = asio::error_code(asio::error::eof).message();
    return text;
}

const std::string& timedOutText() {
    static const std::string text = std::make_error_code(std::errc::timed_out).message();
    return text;
}

} // namespace

std::shared_ptr<HandshakeIntake> HandshakeIntake::create(SecureTransport::Parameters parameters, Handler handler,
                                                         Now now) {
    if (!now) now = [] { return std::chrono::steady_clock::now(); };
    return std::shared_ptr<HandshakeIntake>(new HandshakeIntake(std::move(parameters), std::move(handler), now));
}

HandshakeIntake::HandshakeIntake(SecureTransport::Parameters parameters, Handler handler, Now now)
    : parameters_(std::move(parameters)),
      handler_(std::move(handler)),
      now_(std::move(now)) {}

void HandshakeIntake::admit(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) {
        deliver(Event{Event::Failed{error.message()}});
        return;
    }
    const auto executor = socket.get_executor();
    Socket admitted;
    // make runs, and moves the socket out, only when a place is granted; on refusal the socket
    // stays here to be closed below.
    auto admission = waiting_.admit(HandshakeSource(remote.address()), now_(), [&] {
        admitted = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
        return admitted;
    });
    const bool evicted = admission.evicted.has_value();
    // Releasing the evicted socket's last strong reference closes it, and its pending wait's
    // callback then finds it gone.
    admission.evicted.reset();
    if (admitted) {
        SecureTransport::applyTcpOptions(*admitted);
        awaitFirstRecord(admitted);
        scheduleExpiry(executor);
    } else {
        socket.close(error);
    }
    // Reports come after the slots are updated so a re-entrant handler sees them settled; an
    // eviction always admits, so at most one of these fires.
    if (evicted) deliver(Event{Event::Failed{limitReason}});
    if (!admitted) deliver(Event{Event::Failed{limitReason}});
}

void HandshakeIntake::cancelAll() {
    // Handshaking connections go through drop so their cancellation raises no event.
    waiting_.takeAll();
    for (const auto& connection : handshaking_.takeAll()) drop(connection);
}

void HandshakeIntake::awaitFirstRecord(const Socket& socket) {
    socket->async_wait(asio::socket_base::wait_read,
                       [weak = weak_from_this(), which = std::weak_ptr(socket)](const asio::error_code&) {
                           auto self = weak.lock();
                           // Gone once it left the waiting places.
                           auto socket = which.lock();
                           if (self && socket) self->onReadable(socket);
                       });
}

// Peeks, so the handshake later reads the record from the socket itself.
void HandshakeIntake::onReadable(const Socket& socket) {
    std::array<std::uint8_t, recordHeaderBytes> header{};
    // The peek leaves the bytes queued for the handshake; EAGAIN and EINTR mean nothing yet, and 0
    // means an orderly close.
    const auto peeked = ::recv(socket->native_handle(), header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT);
    std::optional<std::string> failure;
    if (peeked == 0) {
        failure = endOfFileText();
    } else if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        failure = std::error_code(errno, std::system_category()).message();
    }
    const auto needed = firstRecordBytes(header, peeked > 0 ? static_cast<std::size_t>(peeked) : 0);
    if (!failure) {
        asio::error_code error;
        // Record complete: a low-water mark of 1 lets later reads wake on any byte before the
        // entry moves on.
        if (socket->available(error) >= needed && !error) {
            wakeAt(*socket, 1);
            startHandshake(std::move(*waiting_.take([&](const Socket& held) { return held == socket; })));
            return;
        }
        // Still short but the peer has shut down, so the record can never complete.
        if (peerClosed(*socket)) failure = endOfFileText();
    }
    if (failure) {
        waiting_.take([&](const Socket& held) { return held == socket; });
        socket->close();
        deliver(Event{Event::Failed{*failure}});
        return;
    }
    // The next wake comes only once the whole record is queued: 261 bytes for a 256-byte body, or
    // 5 while the header is short.
    wakeAt(*socket, needed);
    awaitFirstRecord(socket);
}

void HandshakeIntake::startHandshake(Waiting waiting) {
    std::shared_ptr<FramedConnection> started;
    auto admission = handshaking_.admit(waiting.source, now_(), [&] {
        started = FramedConnection::accepted(std::move(*waiting.held), parameters_);
        return started;
    });
    const bool evicted = admission.evicted.has_value();
    // drop unhooks the evicted connection first, so only limitReason reports it.
    if (evicted) drop(*admission.evicted);
    if (started) {
        // The raw pointer is only compared with held entries, never dereferenced.
        started->setHandler([weak = weak_from_this(), which = started.get()](const FramedConnection::Event& event) {
            if (auto self = weak.lock()) self->onConnectionEvent(which, event);
        });
        started->start();
    } else {
        waiting.held->close();
    }
    if (evicted) deliver(Event{Event::Failed{limitReason}});
    if (!started) deliver(Event{Event::Failed{limitReason}});
}

void HandshakeIntake::scheduleExpiry(const asio::any_io_executor& executor) {
    const auto* oldest = waiting_.oldest();
    // At most one timer wait is in flight, aimed at the oldest waiting entry.
    if (expiryArmed_ || oldest == nullptr) return;
    if (!expiry_) expiry_.emplace(executor);
    expiryArmed_ = true;
    // A deadline already past gives a non-positive duration, which fires at once.
    expiry_->expires_after(oldest->admitted + SecureTransport::acceptedHandshakeTimeout - now_());
    expiry_->async_wait([weak = weak_from_this(), executor](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self || error) return;
        self->expiryArmed_ = false;
        // Due are those admitted at or before now minus the timeout T: one admitted at t0 goes
        // when t0 + T arrives.
        const auto expired = self->waiting_.takeAdmittedBy(self->now_() - SecureTransport::acceptedHandshakeTimeout);
        for (const auto& socket : expired) socket->close();
        self->scheduleExpiry(executor);
        for (std::size_t i = 0; i < expired.size(); ++i) self->deliver(Event{Event::Failed{timedOutText()}});
    });
}

void HandshakeIntake::onConnectionEvent(const FramedConnection* which, const FramedConnection::Event& event) {
    const bool ready = std::holds_alternative<FramedConnection::Event::Ready>(event.value);
    const auto* failed = std::get_if<FramedConnection::Event::Failed>(&event.value);
    if (!ready && !failed) return;
    auto found = handshaking_.take([&](const std::shared_ptr<FramedConnection>& held) { return held.get() == which; });
    if (!found) return;
    auto connection = std::move(found->held);
    // Unhooked so the receiver installs its own handler and nothing further reaches this intake.
    connection->setHandler({});
    if (ready) {
        // Synchronous: the receive it started completes only after this returns.
        deliver(Event{Event::Authenticated{std::move(connection)}});
    } else {
        deliver(Event{Event::Failed{failed->reason}});
    }
}

void HandshakeIntake::drop(const std::shared_ptr<FramedConnection>& connection) {
    // Cleared first so nothing that cancel triggers returns through onConnectionEvent.
    connection->setHandler({});
    connection->cancel();
}

void HandshakeIntake::deliver(const Event& event) {
    if (handler_) handler_(event);
}

} // namespace quillsway
