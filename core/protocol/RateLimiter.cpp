/*
 * Refills lazily on each call by elapsed nanoseconds, as seconds, times the refill rate, capped at
 * capacity; a refused call still keeps that refill.
 */
#include "protocol/RateLimiter.hpp"

#include <algorithm>

namespace quillsway {

bool RateLimiter::allow(std::uint64_t nowNs, double cost) {
    const std::uint64_t elapsed = nowNs - lastNs_;
    lastNs_ = nowNs;
    const double available =
        std::min(capacity_, tokens_ + static_cast<double>(elapsed) / 1'000'000'000.0 * refillPerSecond_);
    if (available >= cost) {
        tokens_ = available - cost;
        return true;
    }
    tokens_ = available;
    return false;
}

} // namespace quillsway
