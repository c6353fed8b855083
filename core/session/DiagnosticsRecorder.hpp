#pragma once

#include "session/DiagnosticsSnapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quillsway {

// Counters and timing statistics of the current connection. The coordinator writes from
// its queue; the user interface reads consistent snapshots from any thread. Every
// operation holds the one lock for its whole duration.
class DiagnosticsRecorder {
public:
    DiagnosticsSnapshot snapshot() const;

    // Runs `change` on the snapshot under the lock; it must not call back into the recorder.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard guard(lock_);
        settle(snapshot_);
        rttPending_ = false;
        processingPending_ = false;
        change(snapshot_);
    }

    // Back to the default figures for a new connection; the state describes that
    // connection already and is kept, and so is the listener's count of failed handshakes.
    void reset();

    void recordSent(std::size_t byteCount);
    void recordReceived(std::size_t byteCount);
    void recordRejected();
    void recordFailedHandshake();

    // A captured sample at a monotonic time; the rate counts those of the last second.
    void recordInputSample(std::uint64_t tNs);

    // A ping round trip; the median covers the last 64. Non-finite times are ignored.
    void recordRTT(double ms);

    // An input message's processing time; the 95th percentile covers the last 512.
    // Non-finite times are ignored.
    void recordProcessing(double ms);

private:
    // Fills in the median and the percentile of windows changed since they were last
    // computed: samples arrive per frame, snapshots are read a few times a second.
    void settle(DiagnosticsSnapshot& target) const;

    mutable std::mutex lock_;
    DiagnosticsSnapshot snapshot_;
    std::deque<double> rttSamples_;
    std::deque<double> processingSamples_;
    std::deque<std::uint64_t> rateWindow_;
    bool rttPending_ = false;             // medianRTTMs lags rttSamples_
    bool processingPending_ = false;      // p95ProcessingMs lags processingSamples_
    mutable std::vector<double> scratch_; // reused for order statistics, so reading does not allocate
};

} // namespace quillsway
