#pragma once

#include "session/MonotonicClock.hpp"

#include <mutex>

namespace quillsway {

// A clock that moves only when told, shared between the code that advances it and the
// code that reads it.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(std::uint64_t startNs = 0) : value_(startNs) {}

    std::uint64_t nowNs() const override;

    // Adds the amount truncated to whole nanoseconds, wrapping past 2^64 - 1. Throws
    // std::invalid_argument, leaving the clock as it was, for an amount that is not finite,
    // is -1 ns or less, or is 2^64 ns or more.
    void advance(double ms);

private:
    mutable std::mutex lock_;
    std::uint64_t value_;
};

} // namespace quillsway
