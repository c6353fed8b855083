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
std::optional<ClientFailure> endingFailure(ProtocolError::Case error) {
    switch (error) {
    case ProtocolError::Case::unsupportedMajorVersion: return ClientFailure::unsupportedMajor;
    case ProtocolError::Case::sequenceOutOfOrder: return ClientFailure::sequence;
    case ProtocolError::Case::invalidJSON: return ClientFailure::invalidJSON;
    default: return std::nullopt;
    }
}

} // namespace

std::shared_ptr<ClientSessionCoordinator>
ClientSessionCoordinator::create(Configuration configuration, asio::io_context& queue,
                                 std::shared_ptr<DeviceStore> deviceStore, std::shared_ptr<const MonotonicClock> clock,
                                 std::shared_ptr<DiagnosticsRecorder> diagnostics) {
    const auto coordinator = std::shared_ptr<ClientSessionCoordinator>(new ClientSessionCoordinator(
        std::move(configuration), queue, std::move(deviceStore), std::move(clock), std::move(diagnostics)));
    auto* self = coordinator.get();
    coordinator->link_.setHooks({
        .owner = coordinator,
        .connectionEvent = [self](const FramedConnection::Event& event) { self->handleConnectionEvent(event); },
        .sendFailed = [self] { self->fail(ClientFailure::sendFailed); },
        .carryOut = [self](const std::vector<SessionEffect>& effects) { self->apply(effects); },
        .stateChanged = [self](SessionState state) { self->emit(Event{Event::StateChanged{state}}); },
    });
    return coordinator;
}

std::string ClientSessionCoordinator::Event::Failed::text() const {
    auto text = std::string(rawValue(reason));
    if (!detail.empty()) text += ":" + detail;
    return text;
}

ClientSessionCoordinator::ClientSessionCoordinator(Configuration configuration, asio::io_context& queue,
                                                   std::shared_ptr<DeviceStore> deviceStore,
                                                   std::shared_ptr<const MonotonicClock> clock,
                                                   std::shared_ptr<DiagnosticsRecorder> diagnostics)
    : configuration_(std::move(configuration)),
      queue_(queue),
      diagnostics_(std::move(diagnostics)),
      deviceStore_(std::move(deviceStore)),
      clock_(std::move(clock)),
      link_(diagnostics_, clock_) {}

void ClientSessionCoordinator::perform(std::function<void()> work) { asio::post(queue_, std::move(work)); }

void ClientSessionCoordinator::emit(Event event) {
    if (eventHandler_) eventHandler_(event);
}

void ClientSessionCoordinator::reply(const ProtocolError& error) { send(ErrorMessage::from(error)); }

bool ClientSessionCoordinator::transition(SessionState target) {
    const auto current = link_.state();
    if (link_.moveTo(target)) return true;
    emit(Event{Event::Failed{ClientFailure::invalidTransition,
                             std::string(rawValue(current)) + "->" + std::string(rawValue(target))}});
    teardown(std::string(rawValue(SessionReason::invalidTransition)), true);
    return false;
}

void ClientSessionCoordinator::apply(const std::vector<SessionEffect>& effects) {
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
    if (const auto connection = link_.detach()) connection->cancel();
}

// The connection is forgotten at once; the stop still leaves: the connection is
// cancelled once it is written, or after a short grace at the latest.
void ClientSessionCoordinator::sendFinalStop(const std::string& reason) {
    send(SessionStop{reason}, [weak = std::weak_ptr(link_.connection())](const std::optional<std::string>&) {
        if (const auto connection = weak.lock()) connection->cancel();
    });
    const auto connection = link_.detach();
    const auto timer = std::make_shared<asio::steady_timer>(queue_, closingGrace);
    timer->async_wait([timer, connection](const asio::error_code&) { connection->cancel(); });
}

void ClientSessionCoordinator::stopTimers() {
    stopBatching();
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    if (helloDeadline_) helloDeadline_->cancel();
    heartbeatTimer_.reset();
    helloDeadline_.reset();
    pendingPings_.clear();
}

void ClientSessionCoordinator::teardown(const std::string& reason, bool announceIdle) {
    if (link_.connection() && connected.contains(link_.state())) {
        sendFinalStop(reason);
    } else {
        releaseConnection();
    }
    stopTimers();
    if (link_.state() == S::idle) return;
    link_.reset();
    diagnostics_->update([](DiagnosticsSnapshot& snapshot) { snapshot.state = S::idle; });
    if (announceIdle) emit(Event{Event::StateChanged{S::idle}});
}

void ClientSessionCoordinator::fail(ClientFailure reason, std::string detail) {
    releaseConnection();
    stopTimers();
    if (!link_.moveTo(S::failed)) {
        link_.reset();
        link_.announce(link_.state());
    }
    emit(Event{Event::Failed{reason, std::move(detail)}});
}

bool ClientSessionCoordinator::connect(const Endpoint& endpoint, std::optional<Uuid> computerID,
                                       std::optional<PairingCode> code) {
    std::optional<SecureTransport::PSK> psk;
    if (code) {
        psk = SecureTransport::PSK{std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(*code)};
    } else if (computerID) {
        if (auto key = deviceStore_->readKey(*computerID)) {
            psk = SecureTransport::PSK{DeviceKey::deviceIdentity(configuration_.deviceID), std::move(*key)};
        }
    }
    if (!psk) {
        emit(Event{Event::Failed{ClientFailure::noCredentials, {}}});
        return false;
    }
    teardown(std::string(rawValue(SessionReason::reconnect)), false);
    bootstrapCode_ = std::move(code);
    targetComputerID_ = computerID;
    server_.reset();
    displays_.reset();
    mapping_.reset();
    acknowledgedMappingVersion_.reset();
    outbound_.clear();
    diagnostics_->reset();
    if (link_.state() != S::idle) link_.reset();
    if (!transition(S::connecting)) return true;
    auto connection = ConnectionFactory::connect(endpoint, std::move(*psk), configuration_.includePeerToPeer, queue_);
    link_.attach(connection);
    connection->start();
    return true;
}

void ClientSessionCoordinator::disconnect() {
    wantsActive_ = false;
    teardown(std::string(rawValue(SessionReason::user)), true);
}

void ClientSessionCoordinator::handleConnectionEvent(const FramedConnection::Event& event) {
    std::visit(
        [this](const auto& value) {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, FramedConnection::Event::Frame>) {
                handleFrame(value.payload);
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Failed>) {
                // Only a handshake refuses a key; later, the same alert is a broken connection.
                if (link_.state() == S::connecting && SecureTransport::isKeyRefusal(value.reason)) {
                    fail(ClientFailure::authenticationFailed);
                } else {
                    fail(ClientFailure::connectionFailed, value.reason);
                }
            } else if constexpr (std::is_same_v<Kind, FramedConnection::Event::Ready>) {
                secured();
            } else if (link_.state() != S::idle) {
                fail(ClientFailure::connectionClosed);
            }
        },
        event.value);
}

void ClientSessionCoordinator::secured() {
    if (!transition(S::securing)) return;
    send(Hello{configuration_.appVersion, configuration_.deviceID, configuration_.deviceName, configuration_.platform,
               Capabilities{.capture = configuration_.capture,
                            .injection = std::nullopt,
                            .transport = {.maxFrameBytes = ProtocolVersion::maxFrameBytes,
                                          .batchIntervalMs = batchIntervalMs(),
                                          .heartbeatIntervalMs = configuration_.heartbeatIntervalMs,
                                          .watchdogTimeoutMs = configuration_.watchdogTimeoutMs}}});
    if (bootstrapCode_) {
        send(PairRequest{configuration_.deviceID, configuration_.deviceName});
        if (!transition(S::awaitingApproval)) return;
    } else {
        startHelloDeadline();
    }
    startHeartbeatTimer();
}

void ClientSessionCoordinator::handleFrame(std::span<const std::uint8_t> bytes) {
    diagnostics_->recordReceived(bytes.size());
    std::optional<Envelope> envelope;
    try {
        envelope.emplace(EnvelopeCoder::decode(bytes));
        link_.inbound().accept(*envelope);
        PayloadValidator::validate(envelope->message);
        if (!link_.sessionID() && envelope->sessionID) link_.bindSession(*envelope->sessionID);
    } catch (const ProtocolError& error) {
        diagnostics_->recordRejected();
        if (const auto failure = endingFailure(error.kind())) {
            fail(*failure);
        } else {
            reply(error);
        }
        return;
    } catch (const std::exception&) {
        diagnostics_->recordRejected();
        fail(ClientFailure::decode);
        return;
    }
    dispatch(envelope->message);
}

void ClientSessionCoordinator::dispatch(const Message& message) {
    const auto state = link_.state();
    std::visit(
        [&](const auto& payload) {
            using Kind = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Hello>) {
                handleHello(payload);
            } else if constexpr (std::is_same_v<Kind, PairConfirm>) {
                handlePairConfirm(payload);
            } else if constexpr (std::is_same_v<Kind, PairReject>) {
                emit(Event{Event::PairingRejected{payload.reason}});
                fail(ClientFailure::pairingRejected);
            } else if constexpr (std::is_same_v<Kind, Capabilities>) {
                handleCapabilities(payload);
            } else if constexpr (std::is_same_v<Kind, DisplayList>) {
                handleDisplayList(payload);
            } else if constexpr (std::is_same_v<Kind, MappingAck>) {
                handleMappingAck(payload);
            } else if constexpr (std::is_same_v<Kind, SessionStart>) {
                if (SessionPolicy::startable.contains(state) && transition(S::active)) startBatching();
            } else if constexpr (std::is_same_v<Kind, SessionPause>) {
                if (state == S::active && !transition(S::suspended)) return;
                emit(Event{Event::ServerPaused{payload.reason}});
            } else if constexpr (std::is_same_v<Kind, SessionStop>) {
                if (SessionPolicy::stoppable.contains(state) && !transition(S::ready)) return;
                wantsActive_ = false;
                emit(Event{Event::ServerPaused{payload.reason}});
            } else if constexpr (std::is_same_v<Kind, Ping>) {
                send(Pong{payload.nonce});
            } else if constexpr (std::is_same_v<Kind, Pong>) {
                handlePong(payload);
            } else if constexpr (std::is_same_v<Kind, ErrorMessage>) {
                emit(Event{Event::ServerError{payload.code, payload.message}});
                if (payload.code == ProtocolError::busy().code()) fail(ClientFailure::busy);
            } else if constexpr (std::is_same_v<Kind, UnknownMessage>) {
                reply(ProtocolError::unknownMessageType(payload.type));
            } else {
                // Kinds only this side sends.
                reply(ProtocolError::invalidPayload("unexpected " + std::string(message.wireType())));
            }
        },
        message.payload());
}

void ClientSessionCoordinator::handleHello(const Hello& hello) {
    server_ = ServerInfo{hello.deviceID, hello.deviceName, hello.capabilities};
    diagnostics_->update([&hello](DiagnosticsSnapshot& snapshot) {
        snapshot.peerName = hello.deviceName;
        snapshot.remoteCapabilities = hello.capabilities;
    });
    emit(Event{Event::ServerInfoChanged{*server_}});
    // On a device key the computer's hello is the pairing's proof: the key was its own.
    if (link_.state() != S::securing) return;
    if (!transition(S::paired)) return;
    deviceStore_->markSeen(hello.deviceID, hello.deviceName);
}

void ClientSessionCoordinator::handlePairConfirm(const PairConfirm& confirm) {
    if (link_.state() != S::awaitingApproval || !bootstrapCode_) {
        reply(ProtocolError::invalidPayload("unexpected pairConfirm"));
        return;
    }
    try {
        deviceStore_->registerDevice(confirm.computerDeviceID, confirm.computerName, confirm.deviceKey);
    } catch (const std::exception&) {
        fail(ClientFailure::keyStoreError);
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
    const bool permitted = capabilities.injection && capabilities.injection->eventPostingAllowed;
    if (permitted && wantsActive_ && SessionPolicy::startable.contains(link_.state())) send(SessionStart{});
}

bool ClientSessionCoordinator::renegotiate() {
    if (link_.state() == S::suspended && !transition(S::ready)) return false;
    return transition(S::negotiating);
}

void ClientSessionCoordinator::handleDisplayList(const DisplayList& list) {
    if (helloDeadline_) helloDeadline_->cancel();
    helloDeadline_.reset();
    displays_ = list;
    acknowledgedMappingVersion_.reset();
    const auto state = link_.state();
    if ((state == S::paired || state == S::ready || state == S::active || state == S::suspended) && !renegotiate()) {
        return;
    }
    emit(Event{Event::DisplaysChanged{list}});
}

void ClientSessionCoordinator::handleMappingAck(const MappingAck& ack) {
    if (ack.accepted) {
        acknowledgedMappingVersion_ = ack.mappingVersion;
        if (link_.state() == S::negotiating && !transition(S::ready)) return;
        if (wantsActive_) send(SessionStart{});
    }
    emit(Event{Event::MappingAnswered{ack}});
}

void ClientSessionCoordinator::configureMapping(const MappingConfig& mapping) {
    if (!SessionPolicy::mappable.contains(link_.state())) return;
    mapping_ = mapping;
    acknowledgedMappingVersion_.reset();
    if (link_.state() != S::negotiating && !renegotiate()) return;
    send(mapping);
}

void ClientSessionCoordinator::requestStart() {
    wantsActive_ = true;
    if (SessionPolicy::startable.contains(link_.state())) send(SessionStart{});
}

void ClientSessionCoordinator::pause(const std::string& reason) {
    wantsActive_ = false;
    if (link_.state() != S::active) return;
    sendReleaseAll();
    send(SessionPause{reason});
    transition(S::suspended);
}

void ClientSessionCoordinator::stopSession(const std::string& reason) {
    wantsActive_ = false;
    if (!SessionPolicy::stoppable.contains(link_.state())) return;
    if (link_.state() == S::active) sendReleaseAll();
    send(SessionStop{reason});
    transition(S::ready);
}

void ClientSessionCoordinator::releaseAll() {
    if (connected.contains(link_.state())) sendReleaseAll();
}

} // namespace quillsway
