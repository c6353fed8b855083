#include "transport/HandshakeIntake.hpp"

#include <algorithm>

namespace quillsway {
namespace {

// A dual-stack listener sees IPv4 peers as IPv4-mapped IPv6 addresses.
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

} // namespace

std::shared_ptr<HandshakeIntake> HandshakeIntake::create(SecureTransport::Parameters parameters, Handler handler) {
    return std::shared_ptr<HandshakeIntake>(new HandshakeIntake(std::move(parameters), std::move(handler)));
}

HandshakeIntake::HandshakeIntake(SecureTransport::Parameters parameters, Handler handler)
    : parameters_(std::move(parameters)),
      handler_(std::move(handler)) {
    pending_.reserve(maxPending);
}

void HandshakeIntake::admit(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) {
        deliver(Event{Event::Failed{error.message()}});
        return;
    }
    const auto source = unmapped(remote.address());
    if (pendingFrom(source) >= maxPendingPerAddress) {
        deliver(Event{Event::Failed{limitReason}});
        return;
    }
    if (pending_.size() >= maxPending) evictFromBusiestSource();

    SecureTransport::applyTcpOptions(socket);
    auto connection = FramedConnection::accepted(std::move(socket), parameters_);
    connection->setHandler([weak = weak_from_this(), which = connection.get()](const FramedConnection::Event& event) {
        if (auto self = weak.lock()) self->onConnectionEvent(which, event);
    });
    pending_.push_back({source, connection});
    connection->start();
}

void HandshakeIntake::cancelAll() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& entry : pending) {
        entry.connection->setHandler({});
        entry.connection->cancel();
    }
}

std::size_t HandshakeIntake::pendingFrom(const asio::ip::address& source) const {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [&](const Pending& entry) { return entry.source == source; }));
}

// Ties go to the source whose oldest handshake is the oldest of all.
void HandshakeIntake::evictFromBusiestSource() {
    auto victim = pending_.begin();
    std::size_t most = 0;
    for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
        const auto count = pendingFrom(entry->source);
        if (count > most) {
            most = count;
            victim = entry;
        }
    }
    auto connection = std::move(victim->connection);
    pending_.erase(victim);
    connection->setHandler({});
    connection->cancel();
    deliver(Event{Event::Failed{limitReason}});
}

void HandshakeIntake::onConnectionEvent(const FramedConnection* which, const FramedConnection::Event& event) {
    const bool ready = std::holds_alternative<FramedConnection::Event::Ready>(event.value);
    const auto* failed = std::get_if<FramedConnection::Event::Failed>(&event.value);
    if (!ready && !failed) return;
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const Pending& entry) { return entry.connection.get() == which; });
    if (found == pending_.end()) return;
    auto connection = std::move(found->connection);
    pending_.erase(found);
    connection->setHandler({});
    if (ready) {
        // Synchronous: the receive it started completes only after this returns.
        deliver(Event{Event::Authenticated{std::move(connection)}});
    } else {
        deliver(Event{Event::Failed{failed->reason}});
    }
}

void HandshakeIntake::deliver(const Event& event) {
    if (handler_) handler_(event);
}

} // namespace quillsway
