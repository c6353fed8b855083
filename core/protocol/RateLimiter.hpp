#pragma once

#include <cstdint>

namespace quillsway {

// A token bucket refilled lazily from monotonic nanosecond readings.
class RateLimiter {
public:
    // Starts full at `nowNs`.
    RateLimiter(double capacity, double refillPerSecond, std::uint64_t nowNs)
        : capacity_(capacity),
          refillPerSecond_(refillPerSecond),
          tokens_(capacity),
          lastNs_(nowNs) {}

    // Takes `cost` tokens if available. A time before the last one wraps to a
    // huge elapsed time and so refills the bucket.
    bool allow(std::uint64_t nowNs, double cost);

    double capacity() const { return capacity_; }
    double refillPerSecond() const { return refillPerSecond_; }
    double tokens() const { return tokens_; }
    std::uint64_t lastNs() const { return lastNs_; }

private:
    double capacity_;
    double refillPerSecond_;
    double tokens_;
    std::uint64_t lastNs_;
};

} // namespace quillsway
