#pragma once

#include "session/MonotonicClock.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillsway {

// When the tablet's pointer batches leave. A motion sample leaves at once when a whole
// interval has passed since the last pointer batch: a stroke starts at its leading edge,
// not at a timer's phase. Otherwise it merges and waits for the next sample, which leaves at
// once if the interval has passed by then; at 240 Hz under an 8 ms interval every other
// sample goes at once and the rest wait one sample period. A deadline sends what waits
// when the next sample would come too late, or not at all because the stroke stopped. The
// wire carries at most one pointer batch per interval, and no sample waits more than two.
class BatchPacer {
public:
    BatchPacer(std::shared_ptr<const MonotonicClock> clock, std::uint64_t intervalNs);

    // A motion sample was just queued; true when its batch leaves now.
    bool captured();
    // A pointer batch left now, whatever sent it.
    void sent();
    // When the waiting samples leave if no sample comes first; none while nothing waits.
    std::optional<std::uint64_t> deadlineNs() const;

    std::uint64_t intervalNs() const { return intervalNs_; }

private:
    // The expected gap to the next sample, from the last two; none after a pause.
    std::optional<std::uint64_t> rhythmNs() const;

    std::shared_ptr<const MonotonicClock> clock_;
    std::uint64_t intervalNs_;
    std::optional<std::uint64_t> lastSentNs_;
    std::optional<std::uint64_t> lastSampleNs_;
    std::optional<std::uint64_t> lastGapNs_;
    std::optional<std::uint64_t> gapBeforeNs_;
    std::optional<std::uint64_t> firstWaitingNs_;
    std::uint64_t waiting_ = 0;
};

} // namespace quillsway
