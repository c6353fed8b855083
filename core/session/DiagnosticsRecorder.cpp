/*
 * Keeps running counters, windows of round-trip and processing times, and a one-second window of
 * input sample times, all under one mutex. Record calls append samples and only mark the median or
 * percentile as stale. snapshot() settles a copy, while update() settles the stored snapshot and
 * clears the marks before it applies its change. reset() starts fresh figures for a new connection
 * but carries over the state and the failed-handshake count.
 */
#include "session/DiagnosticsRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillsway {
namespace {

constexpr std::size_t rttWindowSize = 64;
constexpr std::size_t processingWindowSize = 512;
constexpr std::uint64_t oneSecondNs = 1'000'000'000;

// Counters only grow; at the top they stay there rather than wrap negative. The
// arithmetic is unsigned so that any value a writer stored through update() is safe.
void addCount(std::int64_t& counter, std::size_t amount) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const auto current = static_cast<std::uint64_t>(counter);
    // room is the distance from the counter to the maximum. For example, a counter at max-3 with
    // amount 5 has room 3, so the counter is pinned at max.
    const auto room = static_cast<std::uint64_t>(largest) - current;
    counter = amount >= room ? largest : static_cast<std::int64_t>(current + amount);
}

void appendBounded(std::deque<double>& window, double value, std::size_t limit) {
    window.push_back(value);
    // The window holds at most limit values, and the oldest leaves first.
    if (window.size() > limit) window.pop_front();
}

// The element at `index` of the window sorted ascending.
double orderStatistic(const std::deque<double>& window, std::size_t index, std::vector<double>& scratch) {
    // Copied so the window keeps its arrival order, which the drop-oldest rule depends on.
    scratch.assign(window.begin(), window.end());
    const auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(index);
    // nth_element puts the value that belongs at nth in sorted order there, without sorting the
    // rest.
    std::nth_element(scratch.begin(), nth, scratch.end());
    return *nth;
}

} // namespace

DiagnosticsSnapshot DiagnosticsRecorder::snapshot() const {
    std::lock_guard guard(lock_);
    DiagnosticsSnapshot copy = snapshot_;
    // Settling a copy leaves the pending marks set, so later reads recompute until update() stores
    // the result.
    settle(copy);
    return copy;
}

void DiagnosticsRecorder::settle(DiagnosticsSnapshot& target) const {
    // rttPending_ is set only after an append and is cleared by reset() along with the window, so
    // the window is not empty here. The index is the upper middle: 4 samples give index 2, the
    // third smallest.
    if (rttPending_) target.medianRTTMs = orderStatistic(rttSamples_, rttSamples_.size() / 2, scratch_);
    if (processingPending_) {
        const auto n = processingSamples_.size();
        // The index is capped at the last element. 512 samples give 486 (486.4 truncated), 10 give
        // 9, and 1 gives 0.
        const auto index = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.95));
        target.p95ProcessingMs = orderStatistic(processingSamples_, index, scratch_);
    }
}

void DiagnosticsRecorder::reset() {
    std::lock_guard guard(lock_);
    DiagnosticsSnapshot fresh;
    // Only the state and failedHandshakes survive; lastRTTMs, peerName and every counter return to
    // their defaults.
    fresh.state = snapshot_.state;
    fresh.failedHandshakes = snapshot_.failedHandshakes;
    snapshot_ = std::move(fresh);
    rttSamples_.clear();
    processingSamples_.clear();
    rateWindow_.clear();
    // The windows are empty, so nothing may be pending; settling an empty window would index past
    // its end.
    rttPending_ = false;
    processingPending_ = false;
}

void DiagnosticsRecorder::recordSent(std::size_t byteCount) {
    std::lock_guard guard(lock_);
    addCount(snapshot_.framesSent, 1);
    addCount(snapshot_.bytesSent, byteCount);
}

void DiagnosticsRecorder::recordReceived(std::size_t byteCount) {
    std::lock_guard guard(lock_);
    addCount(snapshot_.framesReceived, 1);
    addCount(snapshot_.bytesReceived, byteCount);
}

void DiagnosticsRecorder::recordRejected() {
    std::lock_guard guard(lock_);
    addCount(snapshot_.rejectedFrames, 1);
}

void DiagnosticsRecorder::recordFailedHandshake() {
    std::lock_guard guard(lock_);
    addCount(snapshot_.failedHandshakes, 1);
}

void DiagnosticsRecorder::recordInputSample(std::uint64_t tNs) {
    std::lock_guard guard(lock_);
    addCount(snapshot_.samplesCaptured, 1);
    rateWindow_.push_back(tNs);
    // Before the clock's first second the cut is its origin rather than a wrapped value.
    const std::uint64_t cut = tNs >= oneSecondNs ? tNs - oneSecondNs : 0;
    while (!rateWindow_.empty() && rateWindow_.front() < cut) rateWindow_.pop_front();
    // The count within the last second is the rate. For samples at 0.2 s, 0.9 s and 1.1 s, the cut
    // at 1.1 s is 0.1 s, giving 3 Hz.
    snapshot_.inputRateHz = static_cast<double>(rateWindow_.size());
}

void DiagnosticsRecorder::recordRTT(double ms) {
    // Checked before locking. A NaN in the window would break the ordering that nth_element needs.
    if (!std::isfinite(ms)) return;
    std::lock_guard guard(lock_);
    // The last value is exact at once, while the median waits until it is settled.
    snapshot_.lastRTTMs = ms;
    appendBounded(rttSamples_, ms, rttWindowSize);
    rttPending_ = true;
}

void DiagnosticsRecorder::recordProcessing(double ms) {
    if (!std::isfinite(ms)) return;
    std::lock_guard guard(lock_);
    appendBounded(processingSamples_, ms, processingWindowSize);
    processingPending_ = true;
}

} // namespace quillsway
