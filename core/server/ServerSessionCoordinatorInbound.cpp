// The inbound half of ServerSessionCoordinator: the frame pipeline, dispatch by kind, the
// handshake, mapping negotiation, session activity, pairing and the input path.
#include "server/ServerSessionCoordinator.hpp"

#include "input/InputMapper.hpp"
#include "pairing/DeviceKey.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/ErrorMessage.hpp"
#include "protocol/PayloadValidator.hpp"
#include "protocol/ProtocolVersion.hpp"
#include "protocol/SessionReason.hpp"

#include <algorithm>

namespace quillsway {
namespace {

// These two values are only advertised to the peer through `localCapabilities`.
constexpr std::int64_t batchIntervalMs = 8;
constexpr std::int64_t heartbeatIntervalMs = 500;

using Code = ServerSessionCoordinator::Event::Notice::Code;

// The inbound errors after which the connection cannot be trusted to carry the session on.
std::optional<SessionFailure> endingFailure(ProtocolError::Case error) {
    // Only these four errors end the session; every other error is answered and the session goes
    // on.
    switch (error) {
    case ProtocolError::Case::frameTooLarge: return SessionFailure::frameTooLarge;
    case ProtocolError::Case::unsupportedMajorVersion: return SessionFailure::unsupportedMajor;
    case ProtocolError::Case::sequenceOutOfOrder: return SessionFailure::sequence;
    case ProtocolError::Case::invalidJSON: return SessionFailure::invalidJSON;
    default: return std::nullopt;
    }
}

// Errors about the session identifier pause an active session instead of ending it.
bool isSessionBinding(ProtocolError::Case failure) {
    return failure == ProtocolError::Case::sessionMismatch || failure == ProtocolError::Case::missingSession;
}

} // namespace

// Validation runs in order: size check, decode, the link's inbound acceptance, then payload
// validation. A `ProtocolError` from any step goes to `rejectFrame`; any other exception fails the
// session as a decode failure. Only a frame that passes every step counts as traffic and is
// dispatched.
void ServerSessionCoordinator::handleFrame(std::span<const std::uint8_t> bytes) {
    const auto t0 = clock_->nowNs();
    diagnostics_->recordReceived(bytes.size());
    std::optional<Envelope> decoded;
    try {
        // The size is checked before decoding, so oversized bytes are never parsed.
        if (bytes.size() > static_cast<std::size_t>(ProtocolVersion::maxFrameBytes)) {
            throw ProtocolError::frameTooLarge(static_cast<std::int64_t>(bytes.size()));
        }
        decoded.emplace(EnvelopeCoder::decode(bytes));
        link_.inbound().accept(*decoded);
        PayloadValidator::validate(decoded->message);
    } catch (const ProtocolError& error) {
        rejectFrame(error);
        return;
    } catch (const std::exception&) {
        diagnostics_->recordRejected();
        fail(SessionFailure::decode);
        return;
    }
    // Rejected frames never refresh the watchdog.
    if (watchdog_) watchdog_->noteTraffic(clock_->nowNs());
    // A paired tablet that keeps talking may take its time to map and start.
    if (setupDeadline_ && peer_ && SessionPolicy::settingUp.contains(link_.state())) {
        armSetupDeadline(configuration_.setupIdleTimeoutMs, SessionFailure::setupTimeout);
    }
    const auto& message = decoded->message;
    dispatch(message);
    if (message.isInput()) {
        // Nanoseconds become milliseconds: 1,500,000 ns is recorded as 1.5.
        diagnostics_->recordProcessing(static_cast<double>(clock_->nowNs() - t0) / 1'000'000.0);
    }
}

void ServerSessionCoordinator::rejectFrame(const ProtocolError& error) {
    diagnostics_->recordRejected();
    // Every rejected frame is counted and answered with its error before any ending or pause.
    reply(error);
    if (const auto failure = endingFailure(error.kind())) {
        fail(*failure);
    } else if (isSessionBinding(error.kind()) && link_.state() == SessionState::active) {
        // The pause reason is the error's wire code.
        pause(std::string(error.code()));
    }
}

void ServerSessionCoordinator::dispatch(const Message& message) {
    // The state is read once, so each handler sees the state from before this message.
    const auto state = link_.state();
    const bool active = state == SessionState::active;
    std::visit(
        [&](const auto& payload) {
            using Kind = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Hello>) {
                handleHello(payload);
            } else if constexpr (std::is_same_v<Kind, PairRequest>) {
                handlePairRequest(payload);
            } else if constexpr (std::is_same_v<Kind, MappingConfig>) {
                handleMappingConfig(payload);
            } else if constexpr (std::is_same_v<Kind, SessionStart>) {
                handleSessionStart();
            } else if constexpr (std::is_same_v<Kind, SessionPause>) {
                // A peer's pause counts only while active, and the notice only follows a
                // successful move.
                if (active && moveTo(SessionState::suspended)) notice(Code::peerPaused, payload.reason);
            } else if constexpr (std::is_same_v<Kind, SessionStop>) {
                // The flag is set in any state, so a connection end after it is treated as no
                // failure.
                peerStopped_ = true;
                if (SessionPolicy::stoppable.contains(state)) moveTo(SessionState::ready);
            } else if constexpr (std::is_same_v<Kind, PointerBatch>) {
                handlePointerBatch(payload);
            } else if constexpr (std::is_same_v<Kind, ButtonEvent>) {
                if (active) injector_->button(payload.button, payload.action, payload.clickCount, pointer_);
            } else if constexpr (std::is_same_v<Kind, ScrollEvent>) {
                if (active) injector_->scroll(payload.deltaX, payload.deltaY, pointer_);
            } else if constexpr (std::is_same_v<Kind, ModifierEvent>) {
                if (active) injector_->modifier(payload.modifier, payload.action);
            } else if constexpr (std::is_same_v<Kind, ReleaseAll>) {
                // Release is honoured in every state, not only while active.
                injector_->releaseAll();
            } else if constexpr (std::is_same_v<Kind, Ping>) {
                // Pings are answered in every state.
                send(Pong{payload.nonce});
            } else if constexpr (std::is_same_v<Kind, ErrorMessage>) {
                notice(Code::peerError, payload.code);
            } else if constexpr (std::is_same_v<Kind, UnknownMessage>) {
                reply(ProtocolError::unknownMessageType(payload.type));
            } else {
                // Kinds only this side sends.
                reply(ProtocolError::invalidPayload("unexpected " + std::string(message.wireType())));
            }
        },
        message.payload());
}

void ServerSessionCoordinator::handleHello(const Hello& hello) {
    // Accepted only while securing and only once per connection, since `peer_` is cleared on each
    // intake.
    if (link_.state() != SessionState::securing || peer_) {
        reply(ProtocolError::invalidPayload("hello state"));
        return;
    }
    // The hello deadline is met, so it is cancelled.
    stopSetupDeadline();
    // Only a connection keyed with this device's own key proves the hello's identity.
    const bool paired = deviceStore_->device(hello.deviceID).has_value() && link_.connection() &&
                        link_.connection()->pskIdentity() == DeviceKey::deviceIdentity(hello.deviceID);
    peer_ = Peer{hello.deviceID, hello.deviceName, hello.platform, hello.capabilities, !paired};
    diagnostics_->update([&hello](DiagnosticsSnapshot& snapshot) {
        snapshot.peerName = hello.deviceName;
        snapshot.remoteCapabilities = hello.capabilities;
    });
    emit(Event{Event::PeerChanged{peer_}});
    // An unpaired peer is kept as bootstrap and must pair before the setup-idle deadline.
    if (!paired) {
        armSetupDeadline(configuration_.setupIdleTimeoutMs, SessionFailure::setupTimeout);
        return;
    }
    deviceStore_->markSeen(hello.deviceID, hello.deviceName);
    startSession();
}

void ServerSessionCoordinator::startSession() {
    // A new session identifier is bound before the move to `paired`.
    link_.bindSession(Uuid::random());
    if (!moveTo(SessionState::paired)) return;
    send(Hello{configuration_.appVersion, configuration_.computerID, configuration_.computerName, std::string(platform),
               localCapabilities()});
    if (!moveTo(SessionState::negotiating)) return;
    // Each step stops if its transition fails, because a failed move has already torn the session
    // down.
    armSetupDeadline(configuration_.setupIdleTimeoutMs, SessionFailure::setupTimeout);
    send(DisplayList{displayProvider_(), geometryVersion_});
}

// The permission and display count are queried on every call, so each hello or capability update
// reflects the moment it is sent.
Capabilities ServerSessionCoordinator::localCapabilities() const {
    return Capabilities{
        .capture = std::nullopt,
        .injection = InjectionCapabilities{.eventPostingAllowed = injectionPermitted_(),
                                           .pressureSupport = "none",
                                           .displayCount = static_cast<std::int64_t>(displayProvider_().size())},
        .transport = TransportCapabilities{.maxFrameBytes = ProtocolVersion::maxFrameBytes,
                                           .batchIntervalMs = batchIntervalMs,
                                           .heartbeatIntervalMs = heartbeatIntervalMs,
                                           .watchdogTimeoutMs = configuration_.watchdogTimeoutMs},
    };
}

void ServerSessionCoordinator::handleMappingConfig(const MappingConfig& config) {
    const auto state = link_.state();
    // Refusals are negative acks carrying a reason, not protocol errors, and they leave the state
    // as it is.
    if (!SessionPolicy::mappable.contains(state)) {
        send(MappingAck{config.mappingVersion, false, "state"});
        return;
    }
    const auto displays = displayProvider_();
    const auto display = std::find_if(displays.begin(), displays.end(),
                                      [&config](const DisplayInfo& each) { return each.id == config.displayID; });
    if (display == displays.end()) {
        send(MappingAck{config.mappingVersion, false, "unknown_display"});
        return;
    }
    const bool wasActive = state == SessionState::active;
    // Example: an active session given a new config goes to negotiating, then to ready, and is
    // reactivated below. A suspended one only reaches ready.
    if (SessionPolicy::mapped.contains(state)) {
        // There is no direct move from suspended to negotiating.
        if (state == SessionState::suspended && !moveTo(SessionState::ready)) return;
        if (!moveTo(SessionState::negotiating)) return;
    }
    mapping_ = config;
    mappedDisplay_ = *display;
    // Only absolute mode has a precomputed mapping; relative mode works from `pointer_`.
    if (config.mode == PointerMode::absolute) {
        absoluteMapping_ =
            InputMapper::absoluteMapping(display->frame, config.region, config.aspectMode, config.surfaceAspect);
    } else {
        absoluteMapping_.reset();
    }
    // The pointer starts from the real cursor, kept inside the mapped display.
    pointer_ = InputMapper::clamp(injector_->currentLocation(), display->frame);
    emit(Event{Event::MappingChanged{config}});
    send(MappingAck{config.mappingVersion, true, std::nullopt});
    if (!moveTo(SessionState::ready)) return;
    // A session that was active resumes on its own only while injection is still permitted.
    if (wasActive && injectionPermitted_()) activate();
}

void ServerSessionCoordinator::handleSessionStart() {
    if (!SessionPolicy::startable.contains(link_.state())) {
        reply(ProtocolError::invalidPayload("sessionStart state"));
        return;
    }
    if (!mapping_) {
        reply(ProtocolError::invalidPayload("no mapping"));
        return;
    }
    if (injectionPermitted_()) {
        activate();
    } else {
        reply(ProtocolError::notPermitted("accessibility"));
        // The peer gets the error and the owner gets the notice.
        notice(Code::notPermitted);
    }
}

void ServerSessionCoordinator::activate() {
    // The cursor may have moved while inactive, so the pointer is resynced to it.
    if (mappedDisplay_) pointer_ = InputMapper::clamp(injector_->currentLocation(), mappedDisplay_->frame);
    // A fresh limiter gives each activation a full burst.
    rateLimiter_ = RateLimiter(configuration_.rateLimitBurst, configuration_.rateLimitPerSecond, clock_->nowNs());
    if (!moveTo(SessionState::active)) return;
    send(SessionStart{});
}

void ServerSessionCoordinator::handlePairRequest(const PairRequest& request) {
    // Admitted only while securing, from a bootstrap peer, for the same device that said hello;
    // anything else ends the session.
    const bool admitted =
        link_.state() == SessionState::securing && peer_ && peer_->isBootstrap && request.deviceID == peer_->id;
    if (!admitted) {
        reply(ProtocolError::notPermitted("pairing"));
        fail(SessionFailure::pairingInvalidState);
        return;
    }
    if (!pairingModeActive_) {
        send(PairReject{"pairing_mode_off"});
        fail(SessionFailure::pairingModeOff);
        return;
    }
    pendingPairRequest_ = request;
    if (!moveTo(SessionState::awaitingApproval)) return;
    // The flag tells the owner whether approving would replace an existing device's key.
    emit(Event{Event::PairingRequested{request.deviceID, request.deviceName,
                                       deviceStore_->device(request.deviceID).has_value()}});
}

void ServerSessionCoordinator::approvePairing() {
    // The request is copied first because the pending slot is cleared below.
    if (link_.state() != SessionState::awaitingApproval || !pendingPairRequest_) return;
    const auto request = *pendingPairRequest_;
    const auto key = DeviceKey::generate();
    try {
        deviceStore_->registerDevice(request.deviceID, request.deviceName, key);
    } catch (const std::exception&) {
        notice(Code::keyStoreError);
        send(PairReject{"keychain_error"});
        // A key that could not be stored ends the pairing attempt.
        fail(SessionFailure::keyStoreError);
        return;
    }
    pendingPairRequest_.reset();
    if (peer_) {
        peer_->isBootstrap = false;
        emit(Event{Event::PeerChanged{peer_}});
    }
    send(PairConfirm{configuration_.computerID, configuration_.computerName, key});
    emit(Event{Event::PairingCompleted{request.deviceID, request.deviceName}});
    // From here on the device continues like a paired hello.
    startSession();
}

void ServerSessionCoordinator::declinePairing() {
    if (link_.state() != SessionState::awaitingApproval) return;
    pendingPairRequest_.reset();
    send(PairReject{"user_rejected"});
    // Declining ends the connection; the tablet must reconnect to try again.
    fail(SessionFailure::pairingRejected);
}

void ServerSessionCoordinator::handlePointerBatch(const PointerBatch& batch) {
    if (link_.state() != SessionState::active || !mapping_ || !mappedDisplay_) return;
    // A stale mapping version is refused without pausing.
    if (batch.mappingVersion != mapping_->mappingVersion) {
        diagnostics_->recordRejected();
        reply(ProtocolError::unknownMappingVersion(batch.mappingVersion));
        return;
    }
    // Each sample costs one token. Example with the defaults: a 10-sample batch takes 10 of the
    // 2000-token burst, which refills at 4000 per second.
    if (!rateLimiter_.allow(clock_->nowNs(), static_cast<double>(batch.samples.size()))) {
        diagnostics_->recordRejected();
        reply(ProtocolError::rateLimited());
        pause(std::string(rawValue(SessionReason::rateLimited)));
        return;
    }
    const Rect bounds = mappedDisplay_->frame;
    if (mapping_->mode == PointerMode::absolute) {
        if (!absoluteMapping_) return;
        for (const auto& sample : batch.samples) {
            // Samples lacking either coordinate are skipped.
            if (!sample.x || !sample.y) continue;
            const auto target = absoluteMapping_->map(*sample.x, *sample.y);
            if (!target) continue;
            // Unchanged targets are skipped, except at a contact's start, so each new touch still
            // moves the pointer once.
            if (*target == pointer_ && sample.phase != ContactPhase::began) continue;
            pointer_ = *target;
            injector_->move(pointer_);
        }
        return;
    }
    for (const auto& sample : batch.samples) {
        if (!sample.dx || !sample.dy) continue;
        // Relative motion uses only moved and hover samples that have both deltas.
        if (sample.phase != ContactPhase::moved && sample.phase != ContactPhase::hover) continue;
        // The result is kept within the mapped display's frame.
        const auto target = InputMapper::applyRelative(pointer_, *sample.dx, *sample.dy, bounds);
        if (target == pointer_) continue;
        pointer_ = target;
        injector_->move(pointer_);
    }
}

} // namespace quillsway
