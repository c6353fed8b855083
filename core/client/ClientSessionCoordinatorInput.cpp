// The input half of ClientSessionCoordinator: samples and discrete input on their way to
// the wire, batching and the heartbeat timer, round trips, the pong watchdog and backpressure.
#include "client/ClientSessionCoordinator.hpp"

#include <algorithm>
#include <chrono>

namespace quillsway {
namespace {

using S = SessionState;

constexpr std::int64_t shortestBatchIntervalMs = 2;
constexpr std::int64_t shortestHeartbeatIntervalMs = 100;
// Unanswered pings beyond this many are forgotten once older than the age below.
constexpr std::size_t pingsKept = 16;
constexpr std::uint64_t forgottenPingAgeNs = 9'999'999'999;

constexpr SessionStates pinging{S::securing, S::awaitingApproval, S::paired,   S::negotiating,
                                S::ready,    S::active,           S::suspended};

} // namespace

void ClientSessionCoordinator::submit(const PointerSample& sample) {
    // Samples never travel under a mapping the computer has not accepted.
    if (machine_.state() != S::active || !mapping_ || acknowledgedMappingVersion_ != mapping_->mappingVersion) return;
    diagnostics_->recordInputSample(clock_->nowNs());
    outbound_.enqueueMotion(sample, mapping_->mappingVersion);
    const bool leavesNow = batchPacer_ && batchPacer_->captured();
    if (leavesNow || (sample.phase != ContactPhase::moved && sample.phase != ContactPhase::hover)) {
        flushOutbound();
    } else {
        armBatchTimer();
    }
    checkBackpressure();
}

void ClientSessionCoordinator::sendButton(MouseButton button, ButtonAction action, std::int64_t clickCount) {
    if (machine_.state() != S::active) return;
    outbound_.enqueue(ButtonEvent{button, action, clickCount});
    flushOutbound();
}

void ClientSessionCoordinator::sendScroll(double deltaX, double deltaY) {
    if (machine_.state() != S::active) return;
    outbound_.enqueue(ScrollEvent{deltaX, deltaY, "points"});
    flushOutbound();
}

void ClientSessionCoordinator::sendModifier(ModifierKey modifier, ButtonAction action) {
    if (machine_.state() != S::active) return;
    outbound_.enqueue(ModifierEvent{modifier, action});
    flushOutbound();
}

void ClientSessionCoordinator::flushOutbound() {
    if (!connection_) return;
    auto& messages = outbound_.drain();
    if (messages.empty()) return;
    diagnostics_->update([coalesced = outbound_.coalescedCount()](DiagnosticsSnapshot& snapshot) {
        snapshot.queueDepth = 0;
        snapshot.samplesCoalesced = coalesced;
    });
    for (auto& message : messages) {
        if (batchPacer_ && message.kind() == Message::Kind::pointerBatch) batchPacer_->sent();
        send(std::move(message));
    }
}

void ClientSessionCoordinator::checkBackpressure() {
    const bool behind = outbound_.overflowed() || (connection_ && connection_->inFlightBytes() > maxInFlightBytes);
    if (!behind) return;
    outbound_.clear();
    emit(Event{Event::Overflow{}});
    wantsActive_ = false;
    if (machine_.state() != S::active) return;
    sendReleaseAll();
    send(SessionPause{"backpressure"});
    transition(S::suspended);
}

// A repeating timer; a tick already due when its timer was replaced or stopped is dropped.
template <typename Tick>
void ClientSessionCoordinator::repeat(const std::shared_ptr<asio::steady_timer>& timer,
                                      std::chrono::milliseconds interval, Tick tick) {
    timer->async_wait([weak = weak_from_this(), timer, interval, tick](const asio::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->heartbeatTimer_ != timer) return;
        timer->expires_at(timer->expiry() + interval);
        self->repeat(timer, interval, tick);
        tick(*self);
    });
}

std::int64_t ClientSessionCoordinator::batchIntervalMs() const {
    return std::max(configuration_.batchIntervalMs, shortestBatchIntervalMs);
}

void ClientSessionCoordinator::startBatching() {
    stopBatching();
    batchPacer_.emplace(clock_, static_cast<std::uint64_t>(batchIntervalMs()) * 1'000'000);
    batchTimer_ = std::make_shared<asio::steady_timer>(queue_);
}

void ClientSessionCoordinator::stopBatching() {
    if (batchTimer_) batchTimer_->cancel();
    batchTimer_.reset();
    batchPacer_.reset();
    batchTimerDueNs_.reset();
}

// The timer is set only for an earlier deadline than it holds: one that wakes too early
// waits on, so most merged samples cost no timer call.
void ClientSessionCoordinator::armBatchTimer() {
    if (!batchPacer_) return;
    const auto deadline = batchPacer_->deadlineNs();
    if (!deadline || (batchTimerDueNs_ && *batchTimerDueNs_ <= *deadline)) return;
    const auto now = clock_->nowNs();
    batchTimerDueNs_ = *deadline;
    batchTimer_->expires_after(std::chrono::nanoseconds(*deadline > now ? *deadline - now : 0));
    awaitBatchTimer();
}

// When the timer expires, the time it was set for has come (the clock is not read again:
// the timer is what measured it).
void ClientSessionCoordinator::awaitBatchTimer() {
    batchTimer_->async_wait([weak = weak_from_this(), timer = batchTimer_](const asio::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->batchTimer_ != timer) return;
        const auto due = *self->batchTimerDueNs_;
        const auto deadline = self->batchPacer_->deadlineNs();
        if (deadline && *deadline > due) {
            self->batchTimerDueNs_ = *deadline;
            timer->expires_at(timer->expiry() + std::chrono::nanoseconds(*deadline - due));
            self->awaitBatchTimer();
            return;
        }
        self->batchTimerDueNs_.reset();
        if (deadline) self->flushOutbound();
    });
}

void ClientSessionCoordinator::startHeartbeatTimer() {
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    lastPongNs_ = clock_->nowNs();
    const auto interval =
        std::chrono::milliseconds(std::max(configuration_.heartbeatIntervalMs, shortestHeartbeatIntervalMs));
    heartbeatTimer_ = std::make_shared<asio::steady_timer>(queue_, interval);
    repeat(heartbeatTimer_, interval, [](ClientSessionCoordinator& self) { self.heartbeatTick(); });
}

void ClientSessionCoordinator::heartbeatTick() {
    if (!pinging.contains(machine_.state())) return;
    const auto now = clock_->nowNs();
    pendingPings_[++pingNonce_] = now;
    // A computer that never answers cannot make the list grow: old pings are forgotten.
    if (pendingPings_.size() > pingsKept) {
        std::erase_if(pendingPings_, [now](const auto& entry) { return now - entry.second > forgottenPingAgeNs; });
    }
    send(Ping{pingNonce_});
    const auto timeoutNs =
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.watchdogTimeoutMs, 0)) * 1'000'000;
    if (machine_.state() == S::active && now - lastPongNs_ > timeoutNs) {
        if (!transition(S::suspended)) return;
        emit(Event{Event::ServerPaused{"no_pong"}});
    }
}

void ClientSessionCoordinator::handlePong(const Pong& pong) {
    const auto found = pendingPings_.find(pong.nonce);
    if (found == pendingPings_.end()) return;
    const auto sentNs = found->second;
    pendingPings_.erase(found);
    lastPongNs_ = clock_->nowNs();
    const double ms = static_cast<double>(lastPongNs_ - sentNs) / 1'000'000.0;
    diagnostics_->recordRTT(ms);
    emit(Event{Event::RoundTrip{ms}});
}

} // namespace quillsway
