/*
 * Keeps the latest time valid traffic was seen and reports expiry once more than the timeout has
 * passed since then.
 */
#include "session/HeartbeatWatchdog.hpp"

#include <algorithm>
#include <limits>

namespace quillsway {
namespace {

constexpr std::int64_t minimumTimeoutMs = 100;
constexpr std::uint64_t nsPerMs = 1'000'000;

std::uint64_t timeoutInNs(std::int64_t timeoutMs) {
    const auto ms = static_cast<std::uint64_t>(std::max(timeoutMs, minimumTimeoutMs));
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // Saturates instead of overflowing. 250 ms gives 250,000,000 ns, and anything above
    // max/1,000,000 ms becomes the largest value.
    return ms > largest / nsPerMs ? largest : ms * nsPerMs;
}

} // namespace

HeartbeatWatchdog::HeartbeatWatchdog(std::int64_t timeoutMs, std::uint64_t nowNs)
    : timeoutNs_(timeoutInNs(timeoutMs)),
      lastValidTrafficNs_(nowNs) {}

void HeartbeatWatchdog::noteTraffic(std::uint64_t nowNs) { lastValidTrafficNs_ = std::max(lastValidTrafficNs_, nowNs); }

// With the mark at 1.0 s and a 100 ms timeout, a reading at 1.1 s equals the timeout and has not
// expired, but 1 ns later it has.
bool HeartbeatWatchdog::isExpired(std::uint64_t nowNs) const { return nowNs - lastValidTrafficNs_ > timeoutNs_; }

} // namespace quillsway
