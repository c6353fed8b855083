/*
 * Drives the tablet side of a session. It connects with a pre-shared key, built either from a
 * pairing code or from a stored device key, and walks a SessionStateMachine from connecting
 * through securing, paired, negotiating and ready to active. Each inbound frame is decoded,
 * sequence-checked and validated before dispatch picks a handler by message kind. Outbound
 * messages are sealed by outSequencer_ under the adopted sessionID_. Connection callbacks hold
 * weak pointers and ignore any connection that is no longer connection_. Unexpected ends go
 * through fail, which leaves the session failed or idle; deliberate ends go through teardown,
 * which sends a final stop and resets to idle.
 */
#include "client/ClientSessionCoordinator.hpp"

#include "pairing/DeviceKey.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/ErrorMessage.hpp"
#include "protocol/PayloadValidator.hpp"
#include "protocol/ProtocolVersion.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/post.hpp>

#include <chrono>

namespace quillsway {
namespace {

using S = SessionState;

// A connection let go with a final message queued lives this long at most.
constexpr auto closingGrace = std::chrono::milliseconds(300);

// From `securing` to `suspended`: the connection is up and the computer listens.
constexpr SessionStates connected{S::securing, S::awaitingApproval, S::paired,   S::negotiating,
                                  S::ready,    S::active,           S::suspended};

// The inbound errors after which the connection cannot carry the session on.
bool isFatal(ProtocolError::Case error) {
    // Only these three end the session, through fail with the error's code; any other protocol
    // error is answered with an error message and the session goes on.
    return error == ProtocolError::Case::unsupportedMajorVersion || error == ProtocolError::Case::sequenceOutOfOrder ||
           error == ProtocolError::Case::invalidJSON;
}

} // namespace

std::shared_ptr<ClientSessionCoordinator>
ClientSessionCoordinator::create(Configuration configuration, asio::io_context& queue,
                                 std::shared_ptr<DeviceStore> deviceStore, std::shared_ptr<const MonotonicClock> clock,
                                 std::shared_ptr<DiagnosticsRecorder> diagnostics) {
    // Instances must be owned by a shared_ptr because send and connect capture weak_from_this()
    // for their callbacks.
    return std::shared_ptr<ClientSessionCoordinator>(new ClientSessionCoordinator(
        std::move(configuration), queue, std::move(deviceStore), std::move(clock), std::move(diagnostics)));
}

ClientSessionCoordinator::ClientSessionCoordinator(Configuration configuration, asio::io_context& queue,
                                                   std::shared_ptr<DeviceStore> deviceStore,
                                                   std::shared_ptr<const MonotonicClock> clock,
                                                   std::shared_ptr<DiagnosticsRecorder> diagnostics)
    : configuration_(std::move(configuration)),
      queue_(queue),
      diagnostics_(std::move(diagnostics)),
      deviceStore_(std::move(deviceStore)),
      clock_(std::move(clock)) {}

void ClientSessionCoordinator::perform(std::function<void()> work) { asio::post(queue_, std::move(work)); }

void ClientSessionCoordinator::emit(Event event) {
    if (eventHandler_) eventHandler_(event);
}

void ClientSessionCoordinator::announce(SessionState state) {
    diagnostics_->update([state](DiagnosticsSnapshot& snapshot) { snapshot.state = state; });
    emit(Event{Event::StateChanged{state}});
}

// Nothing is sent without a connection or when sealing returns no bytes. A failed write fails the
// session only while the writing connection is still the current one, so an error from a
// connection already let go does not end its successor. The caller's completion runs first in
// every case.
void ClientSessionCoordinator::send(Message message, FramedConnection::SendCompletion then) {
    if (!connection_) return;
    const auto bytes = outSequencer_.seal(sessionID_, clock_->nowNs(), std::move(message));
    if (!bytes) return;
    diagnostics_->recordSent(bytes->size());
    connection_->send(*bytes, [weak = weak_from_this(), sentOn = std::weak_ptr(connection_),
                               then = std::move(then)](const std::optional<std::string>& error) {
        if (then) then(error);
        const auto self = weak.lock();
        const auto connection = sentOn.lock();
        if (!error || !self || !connection || connection != self->connection_) return;
        self->fail("send_failed");
    });
}

void ClientSessionCoordinator::reply(const ProtocolError& error) { send(ErrorMessage::from(error)); }

bool ClientSessionCoordinator::transition(SessionState target) {
    const auto current = machine_.state();
    // A refused move emits Failed with "invalid_transition:" and both states joined by "->", then
    // resets to idle. Callers stop on false.
    if (!SessionStateMachine::canTransition(current, target)) {
        emit(Event{Event::Failed{"invalid_transition:" + std::string(rawValue(current)) + "->" +
                                 std::string(rawValue(target))}});
        teardown("invalid_transition", true);
        return false;
    }
    apply(machine_.transition(target));
    announce(target);
    return true;
}

void ClientSessionCoordinator::apply(const std::vector<SessionEffect>& effects) {
    // Effects run in the order the machine lists them.
    for (const auto effect : effects) {
        switch (effect) {
        case SessionEffect::releaseAll: sendReleaseAll(); break;
        case SessionEffect::clearQueues: outbound_.clear(); break;
        case SessionEffect::startHeartbeat: break; // batching starts with the computer's sessionStart
        case SessionEffect::stopHeartbeat: stopBatching(); break;
        case SessionEffect::closeConnection:
            releaseConnection();
            stopTimers();
            break;
        }
    }
}

void ClientSessionCoordinator::sendReleaseAll() {
    outbound_.clear();
    send(ReleaseAll{});
}

void ClientSessionCoordinator::releaseConnection() {
    const auto connection = std::move(connection_);
    connection_.reset();
    if (!connection) return;
    // The handler is cleared before cancelling, so no event from the cancelled connection reaches
    // this coordinator.
    connection->setHandler(nullptr);
    connection->cancel();
}

// The connection is forgotten at once; the stop still leaves: the connection is
// cancelled once it is written, or after a short grace at the latest.
void ClientSessionCoordinator::sendFinalStop(const std::string& reason) {
    // The copy is taken first because send needs connection_ set, and connection_ is cleared right
    // after. The timer's handler holds both the timer and the connection, keeping them alive up to
    // closingGrace (300 ms).
    const auto connection = connection_;
    send(SessionStop{reason}, [weak = std::weak_ptr(connection)](const std::optional<std::string>&) {
        if (const auto connection = weak.lock()) connection->cancel();
    });
    connection_.reset();
    connection->setHandler(nullptr);
    const auto timer = std::make_shared<asio::steady_timer>(queue_, closingGrace);
    timer->async_wait([timer, connection](const asio::error_code&) { connection->cancel(); });
}

void ClientSessionCoordinator::stopTimers() {
    stopBatching();
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
    pendingPings_.clear();
}

void ClientSessionCoordinator::teardown(const std::string& reason, bool announceIdle) {
    // A final stop goes out only in the connected states; otherwise the connection is simply
    // cancelled.
    if (connection_ && connected.contains(machine_.state())) {
        sendFinalStop(reason);
    } else {
        releaseConnection();
    }
    stopTimers();
    // Already idle: nothing is reset or announced again.
    if (machine_.state() == S::idle) return;
    apply(machine_.reset());
    diagnostics_->update([](DiagnosticsSnapshot& snapshot) { snapshot.state = S::idle; });
    if (announceIdle) emit(Event{Event::StateChanged{S::idle}});
}

void ClientSessionCoordinator::fail(const std::string& reason) {
    releaseConnection();
    stopTimers();
    // States that cannot reach failed are reset to idle instead; StateChanged for the resulting
    // state comes before Failed.
    if (SessionStateMachine::canTransition(machine_.state(), S::failed)) {
        apply(machine_.transition(S::failed));
    } else {
        apply(machine_.reset());
    }
    announce(machine_.state());
    emit(Event{Event::Failed{reason}});
}

bool ClientSessionCoordinator::connect(const Endpoint& endpoint, std::optional<Uuid> computerID,
                                       std::optional<PairingCode> code) {
    std::optional<SecureTransport::PSK> psk;
    // A pairing code wins over a stored key. Without either, Failed("no_credentials") is emitted
    // and the current session is left untouched.
    if (code) {
        psk = SecureTransport::PSK{std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(*code)};
    } else if (computerID) {
        if (auto key = deviceStore_->readKey(*computerID)) {
            psk = SecureTransport::PSK{DeviceKey::deviceIdentity(configuration_.deviceID), std::move(*key)};
        }
    }
    if (!psk) {
        emit(Event{Event::Failed{"no_credentials"}});
        return false;
    }
    // The old session is ended before any per-session state is cleared. Idle is not announced
    // because connecting follows at once.
    teardown("reconnect", false);
    bootstrapCode_ = std::move(code);
    targetComputerID_ = computerID;
    sequencer_.reset();
    outSequencer_.reset();
    sessionID_.reset();
    server_.reset();
    displays_.reset();
    mapping_.reset();
    acknowledgedMappingVersion_.reset();
    outbound_.clear();
    diagnostics_->reset();
    if (machine_.state() != S::idle) apply(machine_.reset());
    // Returns true even when the move to connecting is refused; the refusal has already torn down
    // and reported.
    if (!transition(S::connecting)) return true;
    auto connection = ConnectionFactory::connect(endpoint, std::move(*psk), configuration_.includePeerToPeer, queue_);
    connection_ = connection;
    connection->setHandler(
        [weak = weak_from_this(), current = std::weak_ptr(connection)](const FramedConnection::Event& event) {
            const auto self = weak.lock();
            const auto connection = current.lock();
            if (!self || !connection || self->connection_ != connection) return;
            self->handleConnectionEvent(event);
        });
    connection->start();
    return true;
}

void ClientSessionCoordinator::disconnect() {
    wantsActive_ = false;
    teardown("user", true);
}

void ClientSessionCoordinator::handleConnectionEvent(const FramedConnection::Event& event) {
    std::visit(
        [this](const auto& value) {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, FramedConnection::Event::Frame>) {
                handleFrame(value.payload);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Failed>) {
                // A refused key reports "authentication_failed"; any other failure carries the
                // transport's reason after "connection_failed:".
                fail(SecureTransport::isKeyRefusal(value.reason) ? "authentication_failed"
                                                                 : "connection_failed:" + value.reason);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Ready>) {
                secured();
            } else if (machine_.state() != S::idle) {
                fail("connection_closed");
            }
        },
        event.value);
}

void ClientSessionCoordinator::secured() {
    if (!transition(S::securing)) return;
    // Hello goes first in every case. Injection is left empty because this side only captures.
    send(Hello{configuration_.appVersion, configuration_.deviceID, configuration_.deviceName, configuration_.platform,
               Capabilities{.capture = configuration_.capture,
                            .injection = std::nullopt,
                            .transport = {.maxFrameBytes = ProtocolVersion::maxFrameBytes,
                                          .batchIntervalMs = batchIntervalMs(),
                                          .heartbeatIntervalMs = configuration_.heartbeatIntervalMs,
                                          .watchdogTimeoutMs = configuration_.watchdogTimeoutMs}}});
    // With a pairing code the PairRequest follows and the session waits in awaitingApproval. The
    // heartbeat starts either way.
    if (bootstrapCode_) {
        send(PairRequest{configuration_.deviceID, configuration_.deviceName});
        if (!transition(S::awaitingApproval)) return;
    }
    startHeartbeatTimer();
}

void ClientSessionCoordinator::handleFrame(std::span<const std::uint8_t> bytes) {
    diagnostics_->recordReceived(bytes.size());
    std::optional<Envelope> envelope;
    try {
        envelope.emplace(EnvelopeCoder::decode(bytes));
        sequencer_.accept(*envelope);
        PayloadValidator::validate(envelope->message);
        // The first session ID seen is adopted and given to the sequencer; later envelopes do not
        // change it.
        if (!sessionID_ && envelope->sessionID) {
            sessionID_ = envelope->sessionID;
            sequencer_.expectedSessionID = sessionID_;
        }
    } catch (const ProtocolError& error) {
        diagnostics_->recordRejected();
        if (isFatal(error.kind())) {
            fail(std::string(error.code()));
        } else {
            reply(error);
        }
        return;
    } catch (const std::exception&) {
        diagnostics_->recordRejected();
        fail("decode");
        return;
    }
    dispatch(envelope->message);
}

void ClientSessionCoordinator::dispatch(const Message& message) {
    // The state is read once before dispatch, and every branch judges against it.
    const auto state = machine_.state();
    std::visit(
        [&](const auto& payload) {
            using Kind = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Hello>) {
                handleHello(payload);
            } else if constexpr (std::is_same_v<Kind, PairConfirm>) {
                handlePairConfirm(payload);
            } else if constexpr (std::is_same_v<Kind, PairReject>) {
                emit(Event{Event::PairingRejected{payload.reason}});
                fail("pairing_rejected");
            } else if constexpr (std::is_same_v<Kind, Capabilities>) {
                handleCapabilities(payload);
            } else if constexpr (std::is_same_v<Kind, DisplayList>) {
                handleDisplayList(payload);
            } else if constexpr (std::is_same_v<Kind, MappingAck>) {
                handleMappingAck(payload);
            } else if constexpr (std::is_same_v<Kind, SessionStart>) {
                // Batching starts only when the move to active succeeds.
                if (SessionPolicy::startable.contains(state) && transition(S::active)) startBatching();
            } else if constexpr (std::is_same_v<Kind, SessionPause>) {
                // Outside active, a pause only emits ServerPaused.
                if (state == S::active && !transition(S::suspended)) return;
                emit(Event{Event::ServerPaused{payload.reason}});
            } else if constexpr (std::is_same_v<Kind, SessionStop>) {
                if (SessionPolicy::stoppable.contains(state) && !transition(S::ready)) return;
                // Clearing wantsActive_ keeps a later MappingAck or Capabilities from sending
                // SessionStart again.
                wantsActive_ = false;
                emit(Event{Event::ServerPaused{payload.reason}});
            } else if constexpr (std::is_same_v<Kind, Ping>) {
                send(Pong{payload.nonce});
            } else if constexpr (std::is_same_v<Kind, Pong>) {
                handlePong(payload);
            } else if constexpr (std::is_same_v<Kind, ErrorMessage>) {
                emit(Event{Event::ServerError{payload.code, payload.message}});
                // "busy" is the only server error code that ends the session; others are only
                // reported.
                if (payload.code == "busy") fail("busy");
            } else if constexpr (std::is_same_v<Kind, UnknownMessage>) {
                reply(ProtocolError::unknownMessageType(payload.type));
            } else {
                // Kinds only this side sends.
                reply(ProtocolError::invalidPayload("unexpected " + std::string(message.wireType())));
            }
        },
        message.payload());
}

// The computer's details are recorded in any state, but only securing moves to paired here; under
// a pairing code, the PairConfirm does that.
void ClientSessionCoordinator::handleHello(const Hello& hello) {
    server_ = ServerInfo{hello.deviceID, hello.deviceName, hello.capabilities};
    diagnostics_->update([&hello](DiagnosticsSnapshot& snapshot) {
        snapshot.peerName = hello.deviceName;
        snapshot.remoteCapabilities = hello.capabilities;
    });
    emit(Event{Event::ServerInfoChanged{*server_}});
    // On a device key the computer's hello is the pairing's proof: the key was its own.
    if (machine_.state() != S::securing) return;
    if (!transition(S::paired)) return;
    deviceStore_->markSeen(hello.deviceID, hello.deviceName);
}

void ClientSessionCoordinator::handlePairConfirm(const PairConfirm& confirm) {
    // A PairConfirm is accepted only while awaiting approval with a pairing code.
    if (machine_.state() != S::awaitingApproval || !bootstrapCode_) {
        reply(ProtocolError::invalidPayload("unexpected pairConfirm"));
        return;
    }
    try {
        // The key is stored before the code is dropped; a store failure ends the session as
        // "keychain_error".
        deviceStore_->registerDevice(confirm.computerDeviceID, confirm.computerName, confirm.deviceKey);
    } catch (const std::exception&) {
        fail("keychain_error");
        return;
    }
    bootstrapCode_.reset();
    targetComputerID_ = confirm.computerDeviceID;
    if (!transition(S::paired)) return;
    emit(Event{Event::Paired{confirm.computerDeviceID, confirm.computerName}});
}

void ClientSessionCoordinator::handleCapabilities(const Capabilities& capabilities) {
    if (server_) {
        server_->capabilities = capabilities;
        emit(Event{Event::ServerInfoChanged{*server_}});
    }
    // SessionStart is sent only when the computer allows posting, the user asked for an active
    // session, and the state is startable.
    const bool permitted = capabilities.injection && capabilities.injection->eventPostingAllowed;
    if (permitted && wantsActive_ && SessionPolicy::startable.contains(machine_.state())) send(SessionStart{});
}

bool ClientSessionCoordinator::renegotiate() {
    // Suspended has to pass through ready before negotiating.
    if (machine_.state() == S::suspended && !transition(S::ready)) return false;
    return transition(S::negotiating);
}

void ClientSessionCoordinator::handleDisplayList(const DisplayList& list) {
    displays_ = list;
    // A new display list invalidates any earlier mapping acknowledgement.
    acknowledgedMappingVersion_.reset();
    const auto state = machine_.state();
    // In paired, ready, active or suspended, a new list reopens negotiation; if that is refused,
    // DisplaysChanged is not emitted.
    if ((state == S::paired || state == S::ready || state == S::active || state == S::suspended) && !renegotiate()) {
        return;
    }
    emit(Event{Event::DisplaysChanged{list}});
}

void ClientSessionCoordinator::handleMappingAck(const MappingAck& ack) {
    // A rejected ack is only reported. An accepted ack moves negotiating to ready, then starts the
    // session when one is wanted.
    if (ack.accepted) {
        acknowledgedMappingVersion_ = ack.mappingVersion;
        if (machine_.state() == S::negotiating && !transition(S::ready)) return;
        if (wantsActive_) send(SessionStart{});
    }
    emit(Event{Event::MappingAnswered{ack}});
}

void ClientSessionCoordinator::configureMapping(const MappingConfig& mapping) {
    if (!SessionPolicy::mappable.contains(machine_.state())) return;
    mapping_ = mapping;
    acknowledgedMappingVersion_.reset();
    // Negotiation is opened before the mapping is sent, unless it is already open.
    if (machine_.state() != S::negotiating && !renegotiate()) return;
    send(mapping);
}

void ClientSessionCoordinator::requestStart() {
    // Remembered, so a later accepted ack or permitting capabilities sends the start once the
    // state allows it.
    wantsActive_ = true;
    if (SessionPolicy::startable.contains(machine_.state())) send(SessionStart{});
}

void ClientSessionCoordinator::pause(const std::string& reason) {
    wantsActive_ = false;
    if (machine_.state() != S::active) return;
    // ReleaseAll goes out ahead of the pause, and the queued outbound events are dropped.
    sendReleaseAll();
    send(SessionPause{reason});
    transition(S::suspended);
}

void ClientSessionCoordinator::stopSession(const std::string& reason) {
    wantsActive_ = false;
    if (!SessionPolicy::stoppable.contains(machine_.state())) return;
    // Only an active session needs ReleaseAll before the stop.
    if (machine_.state() == S::active) sendReleaseAll();
    send(SessionStop{reason});
    transition(S::ready);
}

void ClientSessionCoordinator::releaseAll() {
    // Outside the connected states there is no one to send to, so nothing is queued.
    if (connected.contains(machine_.state())) sendReleaseAll();
}

} // namespace quillsway
