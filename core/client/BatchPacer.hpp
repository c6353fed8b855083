#pragma once

#include "session/MonotonicClock.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillsway {

// When the tablet's pointer batches leave. A motion sample leaves at once when a whole
// interval has passed since the last pointer batch: a stroke starts at its leading edge,
// not at a timer's phase. Otherwise it merges and waits, and the batch leaves with the
// first sample captured after the interval or, when none comes in time, at a deadline. The
// wire still carries at most one pointer batch per interval, and no sample waits more than
// two intervals.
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
    std::shared_ptr<const MonotonicClock> clock_;
    std::uint64_t intervalNs_;
    std::optional<std::uint64_t> lastSentNs_;
    std::optional<std::uint64_t> lastSampleNs_;
    std::optional<std::uint64_t> gapNs_; // between the last two samples
    std::optional<std::uint64_t> firstWaitingNs_;
    std::uint64_t waiting_ = 0;
};

} // namespace quillsway
