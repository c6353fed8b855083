/*
 * Drives one server-side session on an asio queue. It accepts framed connections, refuses a second
 * one while the first is busy, feeds connection events into the session state machine, and turns
 * the machine's effects into injector, watchdog and connection actions. State changes go through
 * moveTo(), which updates diagnostics and emits StateChanged, and a refused move tears the session
 * down to idle. Callbacks hold the coordinator weakly and check that their connection or timer is
 * still current, so late events are dropped. Closed connections stay in closingConnections_ until
 * a grace timer cancels them.
 */
#include "session/ServerSessionCoordinator.hpp"

#include "protocol/EnvelopeCoder.hpp"
#include "protocol/ErrorMessage.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

namespace quillsway {
namespace {

// The watchdog is checked at this period, so an expiry is noticed up to one tick late.
constexpr auto watchdogTick = std::chrono::milliseconds(100);
// Lets a final stop or error leave before the connection goes.
constexpr auto closingGrace = std::chrono::milliseconds(300);
// Matches the floor that HeartbeatWatchdog applies itself.
constexpr std::int64_t shortestWatchdogTimeoutMs = 100;

// While one of these holds the current connection, a new one is refused.
bool isBusy(SessionState state) {
    switch (state) {
    case SessionState::securing:
    case SessionState::awaitingApproval:
    case SessionState::paired:
    case SessionState::negotiating:
    case SessionState::ready:
    case SessionState::active:
        return true;
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<ServerSessionCoordinator> ServerSessionCoordinator::create(
    Configuration configuration, asio::io_context& queue, std::shared_ptr<InputInjector> injector,
    std::shared_ptr<DeviceStore> deviceStore, DisplayProvider displayProvider, InjectionPermitted injectionPermitted,
    std::shared_ptr<const MonotonicClock> clock, std::shared_ptr<DiagnosticsRecorder> diagnostics) {
    // Owned through a shared_ptr so that weak_from_this() in the callbacks has an owner to refer
    // to.
    return std::shared_ptr<ServerSessionCoordinator>(new ServerSessionCoordinator(
        std::move(configuration), queue, std::move(injector), std::move(deviceStore), std::move(displayProvider),
        std::move(injectionPermitted), std::move(clock), std::move(diagnostics)));
}

// rateLimiter_ reads configuration_ and clock_, so it relies on those members being declared, and
// therefore initialised, before it.
ServerSessionCoordinator::ServerSessionCoordinator(Configuration configuration, asio::io_context& queue,
                                                   std::shared_ptr<InputInjector> injector,
                                                   std::shared_ptr<DeviceStore> deviceStore,
                                                   DisplayProvider displayProvider,
                                                   InjectionPermitted injectionPermitted,
                                                   std::shared_ptr<const MonotonicClock> clock,
                                                   std::shared_ptr<DiagnosticsRecorder> diagnostics)
    : configuration_(std::move(configuration)),
      queue_(queue),
      diagnostics_(std::move(diagnostics)),
      injector_(std::move(injector)),
      deviceStore_(std::move(deviceStore)),
      clock_(std::move(clock)),
      displayProvider_(std::move(displayProvider)),
      injectionPermitted_(std::move(injectionPermitted)),
      rateLimiter_(configuration_.rateLimitBurst, configuration_.rateLimitPerSecond, clock_->nowNs()) {}

// Work posted here runs later, on whichever thread runs the io_context, not inside the caller.
void ServerSessionCoordinator::perform(std::function<void()> work) { asio::post(queue_, std::move(work)); }

void ServerSessionCoordinator::emit(Event event) {
    if (eventHandler_) eventHandler_(event);
}

void ServerSessionCoordinator::notice(std::string text) { emit(Event{Event::Notice{std::move(text)}}); }

void ServerSessionCoordinator::send(Message message) {
    if (!connection_) return;
    // The sequence advances before encoding, so a message that fails to encode still uses up its
    // number.
    ++outSequence_;
    Bytes bytes;
    try {
        bytes = EnvelopeCoder::encode(Envelope{.sessionID = sessionID_,
                                               .sequence = outSequence_,
                                               .senderMonotonicNs = clock_->nowNs(),
                                               .message = std::move(message)});
    } catch (const EnvelopeCoder::EncodingError&) {
        // An unencodable message is dropped, with nothing counted or sent.
        return;
    }
    diagnostics_->recordSent(bytes.size());
    // The completion holds the coordinator weakly, so a send that finishes after the coordinator
    // is gone does nothing. An error becomes a send_failed notice.
    connection_->send(bytes, [weak = weak_from_this()](const std::optional<std::string>& error) {
        if (!error) return;
        if (const auto self = weak.lock()) self->notice("send_failed");
    });
}

void ServerSessionCoordinator::reply(const ProtocolError& error) { send(ErrorMessage::from(error)); }

bool ServerSessionCoordinator::moveTo(SessionState target) {
    std::vector<SessionEffect> effects;
    try {
        effects = machine_.transition(target);
    } catch (const InvalidTransition& refused) {
        // A refused move tears everything down: keys are released, the connection is closed, the
        // machine is reset, and idle is reported instead of the target. Callers get false and
        // should stop.
        notice(refused.what());
        injector_->releaseAll();
        closeConnection();
        resetMachine();
        emit(Event::StateChanged{SessionState::idle});
        return false;
    }
    apply(effects);
    // The diagnostics state follows each successful move, after its effects have run.
    diagnostics_->update([target](DiagnosticsSnapshot& snapshot) { snapshot.state = target; });
    emit(Event::StateChanged{target});
    return true;
}

void ServerSessionCoordinator::apply(const std::vector<SessionEffect>& effects) {
    for (const auto effect : effects) {
        switch (effect) {
        case SessionEffect::releaseAll:
            injector_->releaseAll();
            break;
        case SessionEffect::clearQueues:
            break;
        case SessionEffect::startHeartbeat:
            startWatchdog();
            break;
        case SessionEffect::stopHeartbeat:
            stopWatchdog();
            break;
        case SessionEffect::closeConnection:
            closeConnection();
            break;
        }
    }
}

void ServerSessionCoordinator::resetMachine() { apply(machine_.reset()); }

void ServerSessionCoordinator::closeConnection() {
    if (!connection_) return;
    // connection_ is emptied first, so the event handler's check against connection_ already
    // rejects anything further from this connection.
    const auto closing = std::move(connection_);
    connection_.reset();
    closing->setHandler(nullptr);
    stopWatchdog();
    closeGracefully(closing);
}

void ServerSessionCoordinator::closeGracefully(const std::shared_ptr<FramedConnection>& connection) {
    // The map keeps the connection alive through the grace period, since the timer's callback
    // holds it only weakly.
    closingConnections_[connection.get()] = connection;
    // The timer's own callback shares ownership of it, which keeps the timer alive until it fires.
    const auto timer = std::make_shared<asio::steady_timer>(queue_, closingGrace);
    timer->async_wait([weak = weak_from_this(), timer, closing = std::weak_ptr(connection)](
                          const asio::error_code&) {
        const auto self = weak.lock();
        const auto connection = closing.lock();
        if (!self || !connection) return;
        connection->cancel();
        const auto entry = self->closingConnections_.find(connection.get());
        // The raw address is the key and an entry may already have been erased, so the stored
        // pointer must match before erasing.
        if (entry != self->closingConnections_.end() && entry->second == connection) {
            self->closingConnections_.erase(entry);
        }
    });
}

void ServerSessionCoordinator::startWatchdog() {
    stopWatchdog();
    // Clamped here as well. The silence count starts from now.
    watchdog_.emplace(std::max(configuration_.watchdogTimeoutMs, shortestWatchdogTimeoutMs), clock_->nowNs());
    watchdogTimer_ = std::make_shared<asio::steady_timer>(queue_, watchdogTick);
    scheduleWatchdogTick(watchdogTimer_);
}

void ServerSessionCoordinator::scheduleWatchdogTick(const std::shared_ptr<asio::steady_timer>& timer) {
    timer->async_wait([weak = weak_from_this(), timer](const asio::error_code& error) {
        const auto self = weak.lock();
        // A tick that was already due when its timer was replaced or stopped is stale.
        if (error || !self || self->watchdogTimer_ != timer) return;
        // The next expiry is taken from the previous one, so ticks stay at 100, 200, 300 ms even
        // when one runs late. The tick is rescheduled before the check, so if the check stops the
        // watchdog, stopWatchdog() cancels this new wait.
        timer->expires_at(timer->expiry() + watchdogTick);
        self->scheduleWatchdogTick(timer);
        self->checkWatchdog();
    });
}

void ServerSessionCoordinator::stopWatchdog() {
    // Cancelling ends a pending wait with an error. Clearing the pointer also makes a tick that is
    // already queued fail the current-timer check.
    if (watchdogTimer_) watchdogTimer_->cancel();
    watchdogTimer_.reset();
    watchdog_.reset();
}

void ServerSessionCoordinator::checkWatchdog() {
    // Only an active session can time out; in any other state a tick does nothing.
    if (machine_.state() != SessionState::active || !watchdog_) return;
    // Expiry pauses the session rather than ending it.
    if (watchdog_->isExpired(clock_->nowNs())) pause("watchdog");
}

void ServerSessionCoordinator::forgetPeer() {
    peer_.reset();
    emit(Event{Event::PeerChanged{std::nullopt}});
}

bool ServerSessionCoordinator::acceptConnection(std::shared_ptr<FramedConnection> connection) {
    // A connected session in a busy state keeps its connection; the newcomer gets a busy error and
    // is closed.
    if (connection_ && isBusy(machine_.state())) {
        refuseBusy(connection);
        return false;
    }
    // A connection in a state that is not busy, such as suspended, is replaced. The machine is
    // reset when it cannot go straight to connecting.
    if (connection_) {
        closeConnection();
        if (!SessionStateMachine::canTransition(machine_.state(), SessionState::connecting)) resetMachine();
    }
    connection_ = connection;
    // Per-connection state is cleared here, since the new connection's handler is installed only
    // after the move to connecting.
    sequencer_.reset();
    outSequence_ = 0;
    sessionID_.reset();
    peer_.reset();
    pendingPairRequest_.reset();
    mapping_.reset();
    absoluteMapping_.reset();
    mappedDisplay_.reset();
    emit(Event{Event::MappingChanged{std::nullopt}});
    emit(Event{Event::PeerChanged{std::nullopt}});
    diagnostics_->reset();
    // If connecting is refused, moveTo() has already closed this new connection and reset to idle.
    // The result is still true because the connection was taken.
    if (!moveTo(SessionState::connecting)) return true;
    connection->setHandler([weak = weak_from_this(), current = std::weak_ptr(connection)](
                               const FramedConnection::Event& event) {
        const auto self = weak.lock();
        const auto connection = current.lock();
        // Events from a connection that is no longer current are dropped.
        if (!self || !connection || self->connection_ != connection) return;
        self->handleConnectionEvent(event);
    });
    connection->start();
    return true;
}

void ServerSessionCoordinator::refuseBusy(const std::shared_ptr<FramedConnection>& connection) {
    // A refused connection never becomes connection_. The map keeps it alive while the busy reply
    // goes out.
    closingConnections_[connection.get()] = connection;
    connection->setHandler([weak = weak_from_this(), refused = std::weak_ptr(connection)](
                               const FramedConnection::Event& event) {
        const auto self = weak.lock();
        const auto connection = refused.lock();
        if (self && connection) self->handleRefusedEvent(connection, event);
    });
    connection->start();
    notice("busy_rejected");
}

void ServerSessionCoordinator::handleRefusedEvent(const std::shared_ptr<FramedConnection>& connection,
                                                  const FramedConnection::Event& event) {
    // Once ready, it gets one busy error with sequence 1 and no session. It is then closed after
    // the send completes, whether or not the send succeeded.
    if (std::holds_alternative<FramedConnection::Event::Ready>(event.value)) {
        Bytes bytes;
        try {
            bytes = EnvelopeCoder::encode(Envelope{.sessionID = std::nullopt,
                                                   .sequence = 1,
                                                   .senderMonotonicNs = 0,
                                                   .message = ErrorMessage::from(ProtocolError::busy())});
        } catch (const EnvelopeCoder::EncodingError&) {
            closeGracefully(connection);
            return;
        }
        connection->send(bytes, [weak = weak_from_this(), refused = std::weak_ptr(connection)](
                                    const std::optional<std::string>&) {
            const auto self = weak.lock();
            const auto connection = refused.lock();
            if (self && connection) self->closeGracefully(connection);
        });
    } else if (std::holds_alternative<FramedConnection::Event::Failed>(event.value) ||
               std::holds_alternative<FramedConnection::Event::Cancelled>(event.value)) {
        // A refused connection that fails or is cancelled is simply removed from the map.
        closingConnections_.erase(connection.get());
    }
}

void ServerSessionCoordinator::handleConnectionEvent(const FramedConnection::Event& event) {
    std::visit(
        [this](const auto& value) {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, FramedConnection::Event::Frame>) {
                handleFrame(value.payload);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Waiting>) {
                notice("waiting:" + value.reason);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Failed>) {
                notice("connection_failed:" + value.reason);
                connectionLost();
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Ready>) {
                // A ready transport moves the session on to securing.
                moveTo(SessionState::securing);
            } else {
                // Any other event, such as Cancelled, counts as losing the connection.
                connectionLost();
            }
        },
        event.value);
}

void ServerSessionCoordinator::disconnect(const std::string& reason) {
    if (connection_) {
        // The stop is sent before closing, so it can leave during the grace period.
        send(SessionStop{reason});
        closeConnection();
    }
    resetMachine();
    forgetPeer();
    emit(Event::StateChanged{SessionState::idle});
}

void ServerSessionCoordinator::emergencyStop() {
    disconnect("emergency_stop");
    // The notice comes after the disconnect has already emitted idle.
    notice("emergency_stop");
}

void ServerSessionCoordinator::fail(const std::string& reason) {
    notice("failed:" + reason);
    closeConnection();
    try {
        // If failed cannot be reached from the current state, the machine is reset instead.
        apply(machine_.transition(SessionState::failed));
    } catch (const InvalidTransition&) {
        resetMachine();
    }
    forgetPeer();
    // failed is reported even when the machine was reset, and is followed by idle.
    emit(Event::StateChanged{SessionState::failed});
    // The move to idle is made only where allowed, but idle is emitted either way.
    if (SessionStateMachine::canTransition(machine_.state(), SessionState::idle)) {
        machine_.transition(SessionState::idle);
    }
    emit(Event::StateChanged{SessionState::idle});
}

void ServerSessionCoordinator::connectionLost() {
    // Called only after the transport reported failure or cancellation, so connection_ is cleared
    // without a graceful close.
    connection_.reset();
    if (machine_.state() != SessionState::idle) {
        try {
            apply(machine_.transition(SessionState::failed));
        } catch (const InvalidTransition&) {
            resetMachine();
        }
    }
    stopWatchdog();
    forgetPeer();
    // Reports the state actually reached, which is failed, or idle after a reset, before the final
    // idle.
    emit(Event::StateChanged{machine_.state()});
    if (SessionStateMachine::canTransition(machine_.state(), SessionState::idle)) {
        machine_.transition(SessionState::idle);
    }
    emit(Event::StateChanged{SessionState::idle});
}

void ServerSessionCoordinator::pause(const std::string& reason) {
    const auto state = machine_.state();
    if (state != SessionState::active && state != SessionState::ready) return;
    // The state moves first, and the peer is told only if suspended was reached.
    if (!moveTo(SessionState::suspended)) return;
    send(SessionPause{reason});
    notice(reason);
}

void ServerSessionCoordinator::resume() {
    // Resuming needs a display mapping. Without one, for example after displaysChanged() cleared
    // it, the call does nothing.
    if (machine_.state() != SessionState::suspended || !mapping_) return;
    // Permission is checked at resume time. If it is refused, the session stays suspended and a
    // notice is emitted.
    if (injectionPermitted_()) {
        activate();
    } else {
        notice("not_permitted");
    }
}

void ServerSessionCoordinator::stopSession(const std::string& reason) {
    const auto state = machine_.state();
    if (state != SessionState::active && state != SessionState::suspended) return;
    // The peer is told before the local move to ready.
    send(SessionStop{reason});
    moveTo(SessionState::ready);
}

void ServerSessionCoordinator::injectionPermissionChanged() {
    const bool permitted = injectionPermitted_();
    const auto state = machine_.state();
    if (state == SessionState::active && !permitted) {
        pause("not_permitted");
    } else if ((state == SessionState::ready || state == SessionState::suspended) && permitted) {
        // Regained permission is announced to the peer by resending this side's capabilities.
        send(localCapabilities());
    }
}

void ServerSessionCoordinator::displaysChanged() {
    // The version advances on every change, even when no list is sent, so the next list carries a
    // newer number.
    ++geometryVersion_;
    auto state = machine_.state();
    const bool negotiable = state == SessionState::paired || state == SessionState::negotiating ||
                            state == SessionState::ready || state == SessionState::active ||
                            state == SessionState::suspended;
    if (!connection_ || !negotiable) return;
    // A session that had a mapping steps back through suspended and ready to negotiating, dropping
    // the mapping. If any of these moves fails, it has already torn the session down, so the
    // method stops.
    if (state == SessionState::active || state == SessionState::ready || state == SessionState::suspended) {
        if (state == SessionState::active && !moveTo(SessionState::suspended)) return;
        mapping_.reset();
        absoluteMapping_.reset();
        mappedDisplay_.reset();
        emit(Event{Event::MappingChanged{std::nullopt}});
        notice("displays_changed");
        if (machine_.state() == SessionState::suspended && !moveTo(SessionState::ready)) return;
        if (!moveTo(SessionState::negotiating)) return;
    }
    // A paired or negotiating session gets the new list directly, with nothing to drop.
    send(DisplayList{displayProvider_(), geometryVersion_});
}

} // namespace quillsway
