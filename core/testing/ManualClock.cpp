/*
 * Reads and advances share one mutex. advance checks and converts the amount before it takes the
 * lock, so a throw leaves the value unchanged.
 */
#include "testing/ManualClock.hpp"

#include <cmath>
#include <stdexcept>

namespace quillsway {

std::uint64_t ManualClock::nowNs() const {
    std::lock_guard guard(lock_);
    return value_;
}

void ManualClock::advance(double ms) {
    constexpr double twoTo64 = 18446744073709551616.0;
    const double ns = ms * 1'000'000.0;
    if (!std::isfinite(ns) || ns <= -1.0 || ns >= twoTo64) {
        throw std::invalid_argument("ManualClock::advance: amount is not a count of nanoseconds below 2^64");
    }
    // An amount in (-1, 0] ns adds nothing: for example, -0.5 ns becomes a step of 0.
    const auto step = ns > 0.0 ? static_cast<std::uint64_t>(ns) : std::uint64_t{0};
    std::lock_guard guard(lock_);
    value_ += step;
}

} // namespace quillsway
