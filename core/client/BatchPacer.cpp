#include "client/BatchPacer.hpp"

#include <algorithm>

namespace quillsway {

BatchPacer::BatchPacer(std::shared_ptr<const MonotonicClock> clock, std::uint64_t intervalNs)
    : clock_(std::move(clock)),
      intervalNs_(intervalNs) {}

bool BatchPacer::captured() {
    const auto now = clock_->nowNs();
    if (lastSampleNs_) {
        const auto gap = now - *lastSampleNs_;
        // A gap this long is a pause, not the stroke's rhythm.
        if (gap > 2 * intervalNs_) {
            lastGapNs_.reset();
            gapBeforeNs_.reset();
        } else {
            gapBeforeNs_ = lastGapNs_;
            lastGapNs_ = gap;
        }
    }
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

// Two gaps, not one: a sample delivered late makes one gap long and the next short, and a
// deadline read from the short one would fire just before the next sample comes.
std::optional<std::uint64_t> BatchPacer::rhythmNs() const {
    if (!lastGapNs_) return std::nullopt;
    return gapBeforeNs_ ? (*lastGapNs_ + *gapBeforeNs_) / 2 : *lastGapNs_;
}

std::optional<std::uint64_t> BatchPacer::deadlineNs() const {
    if (!firstWaitingNs_) return std::nullopt;
    const auto intervalEnd = *lastSentNs_ + intervalNs_;
    const auto rhythm = rhythmNs();
    if (!rhythm) return intervalEnd;
    const auto next = *lastSampleNs_ + *rhythm;
    if (next > intervalEnd) {
        // The next sample comes after the interval. Leaving when the interval ends makes it
        // wait for the end of the interval after; waiting for it makes every waiting sample
        // wait on until it comes. The smaller sum of waits wins.
        const auto nextWaitsIfLeavingFirst = intervalEnd + intervalNs_ > next ? intervalEnd + intervalNs_ - next : 0;
        if (nextWaitsIfLeavingFirst <= waiting_ * (next - intervalEnd)) return intervalEnd;
    }
    // Wait for the next sample, with half a gap's grace for one that comes late: a deadline
    // that fires just before it would start the interval off the stroke's beat.
    return std::clamp(next + *rhythm / 2, intervalEnd, *firstWaitingNs_ + 2 * intervalNs_);
}

} // namespace quillsway
