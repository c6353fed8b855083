#pragma once

#include <cstdint>

namespace quillsway {

// Decides when a peer has been silent too long. Owned by one coordinator and touched only
// on its queue.
class HeartbeatWatchdog {
public:
    // Timeouts under 100 ms become 100 ms; one too large to count in nanoseconds never
    // expires.
    HeartbeatWatchdog(std::int64_t timeoutMs, std::uint64_t nowNs);

    std::uint64_t timeoutNs() const { return timeoutNs_; }
    std::uint64_t lastValidTrafficNs() const { return lastValidTrafficNs_; }

    // An older reading never moves the mark back.
    void noteTraffic(std::uint64_t nowNs);

    // A reading before the mark counts as expired.
    bool isExpired(std::uint64_t nowNs) const;

    friend bool operator==(const HeartbeatWatchdog&, const HeartbeatWatchdog&) = default;

private:
    std::uint64_t timeoutNs_;
    std::uint64_t lastValidTrafficNs_;
};

} // namespace quillsway
