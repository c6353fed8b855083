#include "client/BatchPacer.hpp"

#include <algorithm>

namespace quillsway {

BatchPacer::BatchPacer(std::shared_ptr<const MonotonicClock> clock, std::uint64_t intervalNs)
    : clock_(std::move(clock)),
      intervalNs_(intervalNs) {}

bool BatchPacer::captured() {
    const auto now = clock_->nowNs();
    if (lastSampleNs_) gapNs_ = now - *lastSampleNs_;
    lastSampleNs_ = now;
    if (!lastSentNs_ || now - *lastSentNs_ >= intervalNs_) return true;
    if (!firstWaitingNs_) firstWaitingNs_ = now;
    ++waiting_;
    return false;
}

void BatchPacer::sent() {
    lastSentNs_ = clock_->nowNs();
    firstWaitingNs_.reset();
    waiting_ = 0;
}

std::optional<std::uint64_t> BatchPacer::deadlineNs() const {
    if (!firstWaitingNs_) return std::nullopt;
    const auto intervalEnd = *lastSentNs_ + intervalNs_;
    // Without a rhythm to go by, or when the next sample is due inside the interval (it will
    // merge and decide again), the batch leaves when the interval ends.
    if (!gapNs_ || *lastSampleNs_ + *gapNs_ <= intervalEnd) return intervalEnd;
    // Two ways to wait: leave when the interval ends, and the next sample, due early in the
    // next interval, waits for that one to end; or every waiting sample waits for the next,
    // which then leaves at once. The smaller sum of waits wins.
    const auto next = *lastSampleNs_ + *gapNs_;
    const auto nextWaitsIfLeavingNow = intervalEnd + intervalNs_ > next ? intervalEnd + intervalNs_ - next : 0;
    if (nextWaitsIfLeavingNow <= waiting_ * (next - intervalEnd)) return intervalEnd;
    // The next sample may come late, or the stroke may have ended: a fallback half a gap on.
    return std::min(next + *gapNs_ / 2, *firstWaitingNs_ + 2 * intervalNs_);
}

} // namespace quillsway
