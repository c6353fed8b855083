/*
 * Runs one tablet session on the computer side: it wires the session link's hooks to itself, takes
 * in or refuses connections, and moves the link's state through the owner's commands (pause,
 * resume, stop, disconnect, emergency stop) and through display and permission changes. `link_`
 * holds the state and the current connection. The watchdog and setup-deadline timers are held as
 * shared pointers, and each callback compares its own timer with the stored one, so one that was
 * replaced or stopped does nothing. Connections that are closing or refused stay in
 * `closingConnections_` until their grace timer runs out or they fail. Every asynchronous callback
 * holds the coordinator only weakly.
 */
#include "server/ServerSessionCoordinator.hpp"

#include "protocol/ErrorMessage.hpp"
#include "protocol/SessionReason.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

namespace quillsway {
namespace {

using Code = ServerSessionCoordinator::Event::Notice::Code;

// The watchdog is polled on this fixed tick, so an expiry is seen up to one tick after it happens.
constexpr auto watchdogTick = std::chrono::milliseconds(100);
// Floor for the configured watchdog timeout: a configured 50 ms becomes 100 ms in `startWatchdog`.
constexpr std::int64_t shortestWatchdogTimeoutMs = 100;

// A configured duration; a negative one counts as none.
std::chrono::milliseconds milliseconds(std::int64_t count) {
    // Example: -5 becomes 0 ms, so a timer built from it expires at once.
    return std::chrono::milliseconds(std::max<std::int64_t>(count, 0));
}

} // namespace

// Construction and hook wiring are split because the shared pointer handed to the link as `.owner`
// exists only once the object is built.
std::shared_ptr<ServerSessionCoordinator> ServerSessionCoordinator::create(
    Configuration configuration, asio::io_context& queue, std::shared_ptr<InputInjector> injector,
    std::shared_ptr<DeviceStore> deviceStore, DisplayProvider displayProvider, InjectionPermitted injectionPermitted,
    std::shared_ptr<const MonotonicClock> clock, std::shared_ptr<DiagnosticsRecorder> diagnostics) {
    const auto coordinator = std::shared_ptr<ServerSessionCoordinator>(new ServerSessionCoordinator(
        std::move(configuration), queue, std::move(injector), std::move(deviceStore), std::move(displayProvider),
        std::move(injectionPermitted), std::move(clock), std::move(diagnostics)));
    // The stored lambdas capture a raw pointer rather than `coordinator`, so the callbacks kept
    // inside the member `link_` do not own their own coordinator.
    auto* self = coordinator.get();
    coordinator->link_.setHooks({
        .owner = coordinator,
        .connectionEvent = [self](const FramedConnection::Event& event) { self->handleConnectionEvent(event); },
        // The peer said it stops: sends that fail as its connection ends are no failure.
        .sendFailed =
            [self] {
                // Once the peer has sent a stop, failed sends are expected as its connection ends,
                // so no `sendFailed` notice is raised.
                if (!self->peerStopped_) self->notice(Code::sendFailed);
            },
        .carryOut = [self](const std::vector<SessionEffect>& effects) { self->apply(effects); },
        .stateChanged = [self](SessionState state) { self->emit(Event{Event::StateChanged{state}}); },
    });
    return coordinator;
}

// Members start in declaration order, so `diagnostics_`, `clock_` and `configuration_` are already
// set when `link_` and `rateLimiter_` read them. The limiter starts with its bucket stamped at the
// current time.
ServerSessionCoordinator::ServerSessionCoordinator(
    Configuration configuration, asio::io_context& queue, std::shared_ptr<InputInjector> injector,
    std::shared_ptr<DeviceStore> deviceStore, DisplayProvider displayProvider, InjectionPermitted injectionPermitted,
    std::shared_ptr<const MonotonicClock> clock, std::shared_ptr<DiagnosticsRecorder> diagnostics)
    : configuration_(std::move(configuration)),
      queue_(queue),
      diagnostics_(std::move(diagnostics)),
      injector_(std::move(injector)),
      deviceStore_(std::move(deviceStore)),
      clock_(std::move(clock)),
      displayProvider_(std::move(displayProvider)),
      injectionPermitted_(std::move(injectionPermitted)),
      link_(diagnostics_, clock_),
      rateLimiter_(configuration_.rateLimitBurst, configuration_.rateLimitPerSecond, clock_->nowNs()) {}

// Returns at once; `work` runs later on the queue's thread.
void ServerSessionCoordinator::perform(std::function<void()> work) { asio::post(queue_, std::move(work)); }

void ServerSessionCoordinator::emit(Event event) {
    // With no handler set, events are dropped.
    if (eventHandler_) eventHandler_(event);
}

void ServerSessionCoordinator::notice(Code code, std::string detail) {
    emit(Event{Event::Notice::of(code, std::move(detail))});
}

void ServerSessionCoordinator::reply(const ProtocolError& error) { send(ErrorMessage::from(error)); }

// When a transition is refused, the session is torn down: input is released, the connection
// closed, the link reset and `idle` announced. Example detail text: "active->negotiating". Callers
// stop their own sequence when this returns false.
bool ServerSessionCoordinator::moveTo(SessionState target) {
    const auto current = link_.state();
    if (link_.moveTo(target)) return true;
    notice(Code::invalidTransition, std::string(rawValue(current)) + "->" + std::string(rawValue(target)));
    injector_->releaseAll();
    closeConnection();
    link_.reset();
    link_.announce(SessionState::idle);
    return false;
}

void ServerSessionCoordinator::apply(const std::vector<SessionEffect>& effects) {
    for (const auto effect : effects) {
        switch (effect) {
        case SessionEffect::releaseAll: injector_->releaseAll(); break;
        // Nothing is queued here, so there is nothing to clear.
        case SessionEffect::clearQueues: break;
        case SessionEffect::startHeartbeat: startWatchdog(); break;
        case SessionEffect::stopHeartbeat: stopWatchdog(); break;
        case SessionEffect::closeConnection: closeConnection(); break;
        }
    }
}

// Both timers belong to the connection being let go, so they stop with it.
std::shared_ptr<FramedConnection> ServerSessionCoordinator::detachConnection() {
    auto detached = link_.detach();
    stopWatchdog();
    stopSetupDeadline();
    return detached;
}

void ServerSessionCoordinator::closeConnection() {
    // With no connection attached nothing happens.
    if (const auto closing = detachConnection()) closeGracefully(closing);
}

void ServerSessionCoordinator::closeGracefully(const std::shared_ptr<FramedConnection>& connection) {
    // This map entry is the strong reference that keeps the connection alive through the grace
    // period; the timer holds it only weakly.
    closingConnections_[connection.get()] = connection;
    const auto timer = std::make_shared<asio::steady_timer>(queue_, milliseconds(configuration_.closingGraceMs));
    timer->async_wait([weak = weak_from_this(), timer, closing = std::weak_ptr(connection)](const asio::error_code&) {
        const auto self = weak.lock();
        const auto connection = closing.lock();
        // If the map entry was already dropped (for example by a refused connection failing), the
        // connection is gone and there is nothing left to cancel.
        if (!self || !connection) return;
        connection->cancel();
        const auto entry = self->closingConnections_.find(connection.get());
        // Only the entry that still holds this same connection is erased.
        if (entry != self->closingConnections_.end() && entry->second == connection) {
            self->closingConnections_.erase(entry);
        }
    });
}

void ServerSessionCoordinator::startWatchdog() {
    stopWatchdog();
    // Restarts from scratch: earlier ticks become stale, and the deadline counts from now.
    watchdog_.emplace(std::max(configuration_.watchdogTimeoutMs, shortestWatchdogTimeoutMs), clock_->nowNs());
    watchdogTimer_ = std::make_shared<asio::steady_timer>(queue_, watchdogTick);
    scheduleWatchdogTick(watchdogTimer_);
}

void ServerSessionCoordinator::scheduleWatchdogTick(const std::shared_ptr<asio::steady_timer>& timer) {
    timer->async_wait([weak = weak_from_this(), timer](const asio::error_code& error) {
        const auto self = weak.lock();
        // A tick that was already due when its timer was replaced or stopped is stale.
        if (error || !self || self->watchdogTimer_ != timer) return;
        // Re-arming from the previous expiry rather than from now keeps the 100 ms cadence free of
        // drift.
        timer->expires_at(timer->expiry() + watchdogTick);
        // The next wait is queued before the check, so if the check stops the watchdog (by
        // pausing), it cancels that pending wait.
        self->scheduleWatchdogTick(timer);
        self->checkWatchdog();
    });
}

void ServerSessionCoordinator::stopWatchdog() {
    // Can be called repeatedly; it also works when nothing is running.
    if (watchdogTimer_) watchdogTimer_->cancel();
    watchdogTimer_.reset();
    watchdog_.reset();
}

void ServerSessionCoordinator::checkWatchdog() {
    // Public, so it may be called at any time; it acts only on an active session with a running
    // watchdog.
    if (link_.state() != SessionState::active || !watchdog_) return;
    if (watchdog_->isExpired(clock_->nowNs())) pause(std::string(rawValue(SessionReason::watchdog)));
}

void ServerSessionCoordinator::stopSetupDeadline() {
    if (setupDeadline_) setupDeadline_->cancel();
    setupDeadline_.reset();
}

void ServerSessionCoordinator::forgetPeer() {
    peer_.reset();
    emit(Event{Event::PeerChanged{std::nullopt}});
}

bool ServerSessionCoordinator::acceptConnection(std::shared_ptr<FramedConnection> connection) {
    // Busy refusal needs both a live connection and a busy state; in any other case the new
    // connection replaces the current one.
    if (link_.connection() && SessionPolicy::busy.contains(link_.state())) {
        refuseBusy(connection);
        return false;
    }
    takeConnection(connection);
    return true;
}

void ServerSessionCoordinator::takeConnection(const std::shared_ptr<FramedConnection>& connection) {
    // Closing first also stops the old connection's timers before anything is set up for the new
    // one.
    closeConnection();
    // If the current state has no path to `connecting`, the link is reset so the move below can
    // succeed.
    if (!SessionStateMachine::canTransition(link_.state(), SessionState::connecting)) link_.reset();
    link_.attach(connection);
    peerStopped_ = false;
    peer_.reset();
    pendingPairRequest_.reset();
    mapping_.reset();
    absoluteMapping_.reset();
    mappedDisplay_.reset();
    // The owner is told that both mapping and peer are cleared before the new session's state
    // changes.
    emit(Event{Event::MappingChanged{std::nullopt}});
    emit(Event{Event::PeerChanged{std::nullopt}});
    diagnostics_->reset();
    moveTo(SessionState::connecting);
    // An already-open connection (its handshake done by the listener) is secured now; an unstarted
    // one calls `secured` later through its `Ready` event.
    if (connection->isOpen()) {
        secured();
    } else {
        connection->start();
    }
}

// The encrypted channel is up; the peer's hello is due within the configured time.
void ServerSessionCoordinator::secured() {
    if (!moveTo(SessionState::securing)) return;
    // This starts the window for the peer's hello; `handleHello` cancels it.
    armSetupDeadline(configuration_.helloTimeoutMs, SessionFailure::helloTimeout);
}

// Replaces any deadline before; a session that became active meanwhile is past it.
void ServerSessionCoordinator::armSetupDeadline(std::int64_t ms, SessionFailure reason) {
    // Any earlier deadline is replaced, so only one is pending at a time.
    stopSetupDeadline();
    const auto timer = std::make_shared<asio::steady_timer>(queue_, milliseconds(ms));
    setupDeadline_ = timer;
    timer->async_wait([weak = weak_from_this(), timer, reason](const asio::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->setupDeadline_ != timer) return;
        // Clearing the deadline on expiry lets a non-null `setupDeadline_` mean a deadline is
        // still pending, which `handleFrame` relies on.
        self->setupDeadline_.reset();
        // A session that has left setup (for example one now active) is past its deadline and does
        // not fail.
        if (!SessionPolicy::settingUp.contains(self->link_.state())) return;
        self->fail(reason);
    });
}

void ServerSessionCoordinator::refuseBusy(const std::shared_ptr<FramedConnection>& connection) {
    // Kept alive here until it fails, is cancelled or its grace period ends.
    closingConnections_[connection.get()] = connection;
    // Replacing the handler means the refused connection's events never reach
    // `handleConnectionEvent`, and its frames are ignored.
    connection->setHandler(
        [weak = weak_from_this(), refused = std::weak_ptr(connection)](const FramedConnection::Event& event) {
            const auto self = weak.lock();
            const auto connection = refused.lock();
            if (!self || !connection) return;
            if (std::holds_alternative<FramedConnection::Event::Ready>(event.value)) {
                self->sendBusy(connection);
            } else if (std::holds_alternative<FramedConnection::Event::Failed>(event.value) ||
                       std::holds_alternative<FramedConnection::Event::Cancelled>(event.value)) {
                self->closingConnections_.erase(connection.get());
            }
        });
    if (connection->isOpen()) {
        sendBusy(connection);
    } else {
        connection->start();
    }
    // The notice is emitted once per refusal, whether or not the busy error is ever sent.
    notice(Code::busyRejected);
}

// One error outside any session, then the graceful close. Nothing is counted: the
// diagnostics describe the session's own connection.
void ServerSessionCoordinator::sendBusy(const std::shared_ptr<FramedConnection>& connection) {
    // The refused connection's first and only message.
    const auto bytes = OutboundSequencer{}.seal(std::nullopt, 0, ErrorMessage::from(ProtocolError::busy()));
    // If the message cannot be sealed, the connection is closed without sending it.
    if (!bytes) {
        closeGracefully(connection);
        return;
    }
    // The callback ignores the send's result: success or failure, the connection then gets its
    // graceful close.
    connection->send(*bytes,
                     [weak = weak_from_this(), refused = std::weak_ptr(connection)](const std::optional<std::string>&) {
                         const auto self = weak.lock();
                         const auto connection = refused.lock();
                         if (self && connection) self->closeGracefully(connection);
                     });
}

// Failed and cancelled connections end with `connectionGone`, so they are only detached, never
// closed again. Any kind other than Frame, Failed and Ready ends the session without a notice.
void ServerSessionCoordinator::handleConnectionEvent(const FramedConnection::Event& event) {
    std::visit(
        [this](const auto& value) {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, FramedConnection::Event::Frame>) {
                handleFrame(value.payload);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Failed>) {
                // After the peer's stop, a failing connection is an expected end, so no notice is
                // given.
                endSession(peerStopped_ ? std::nullopt
                                        : std::optional(Event::Notice::of(Code::connectionFailed, value.reason)),
                           Ending::connectionGone);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Ready>) {
                secured();
            } else {
                endSession(std::nullopt, Ending::connectionGone);
            }
        },
        event.value);
}

void ServerSessionCoordinator::disconnect(const std::string& reason) {
    // The stop is sent before closing, so it can leave during the grace period.
    if (link_.connection()) {
        send(SessionStop{reason});
        closeConnection();
    }
    // With or without a connection, the link ends reset, the peer forgotten and `idle` announced.
    link_.reset();
    forgetPeer();
    link_.announce(SessionState::idle);
}

void ServerSessionCoordinator::emergencyStop() {
    disconnect(std::string(rawValue(SessionReason::emergencyStop)));
    // The notice follows the teardown, so the owner sees the state change first.
    notice(Code::emergencyStop);
}

void ServerSessionCoordinator::endSession(std::optional<Event::Notice> why, Ending ending) {
    if (why) emit(Event{std::move(*why)});
    if (ending == Ending::closeConnection) {
        closeConnection();
    } else {
        detachConnection();
    }
    // Example: from `active` the link moves to `failed` without announcing it, the peer is
    // cleared, `failed` is announced, then the move to `idle` follows. When `failed` cannot be
    // reached, the link is reset instead, and the function returns after announcing if that left
    // it `idle`.
    const bool canFail = SessionStateMachine::canTransition(link_.state(), SessionState::failed);
    if (canFail) {
        link_.moveWithoutAnnouncing(SessionState::failed);
    } else {
        link_.reset();
    }
    forgetPeer();
    link_.announce(link_.state());
    if (link_.state() == SessionState::idle) return;
    link_.moveTo(SessionState::idle);
}

void ServerSessionCoordinator::pause(const std::string& reason) {
    // Calls in non-pausable states are ignored without a notice.
    if (!SessionPolicy::pausable.contains(link_.state())) return;
    if (!moveTo(SessionState::suspended)) return;
    // Sent only after the transition succeeds; a failed move has already torn the session down.
    send(SessionPause{reason});
    notice(Code::paused, reason);
}

void ServerSessionCoordinator::resume() {
    // Resuming needs a mapping, and permission is checked again because it may have been withdrawn
    // while suspended.
    if (link_.state() != SessionState::suspended || !mapping_) return;
    if (injectionPermitted_()) {
        activate();
    } else {
        notice(Code::notPermitted);
    }
}

void ServerSessionCoordinator::stopSession(const std::string& reason) {
    if (!SessionPolicy::stoppable.contains(link_.state())) return;
    // The peer is told before the local state drops back to `ready`.
    send(SessionStop{reason});
    moveTo(SessionState::ready);
}

void ServerSessionCoordinator::injectionPermissionChanged() {
    const bool permitted = injectionPermitted_();
    const auto state = link_.state();
    if (state == SessionState::active && !permitted) {
        pause(std::string(rawValue(SessionReason::notPermitted)));
    } else if (SessionPolicy::startable.contains(state) && permitted) {
        // Capabilities are read live, so resending them lets the peer see `eventPostingAllowed`
        // now true; this happens on every call in a startable state while permitted.
        send(localCapabilities());
    }
}

void ServerSessionCoordinator::displaysChanged() {
    // The version rises even without a connection, so the next display list carries a number newer
    // than any before.
    ++geometryVersion_;
    const auto state = link_.state();
    if (!link_.connection() || !SessionPolicy::negotiable.contains(state)) return;
    if (SessionPolicy::mapped.contains(state)) {
        // A mapped session steps back, for example active to suspended to ready to negotiating,
        // dropping its mapping along the way, because the mapped display may have changed.
        if (state == SessionState::active && !moveTo(SessionState::suspended)) return;
        mapping_.reset();
        absoluteMapping_.reset();
        mappedDisplay_.reset();
        emit(Event{Event::MappingChanged{std::nullopt}});
        notice(Code::displaysChanged);
        if (link_.state() == SessionState::suspended && !moveTo(SessionState::ready)) return;
        if (!moveTo(SessionState::negotiating)) return;
    }
    // In a state that was already negotiating, only a fresh list is sent.
    send(DisplayList{displayProvider_(), geometryVersion_});
}

} // namespace quillsway
