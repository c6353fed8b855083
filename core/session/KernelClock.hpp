#pragma once

#include "session/MonotonicClock.hpp"

#include <ctime>

namespace quillsway {

// One of the kernel's clocks, named by its id.
template <clockid_t id>
class KernelClock final : public MonotonicClock {
public:
    std::uint64_t nowNs() const override {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
    }
};

// The raw monotonic clock, which time adjustments do not slew.
using SystemClock = KernelClock<CLOCK_MONOTONIC_RAW>;
// The monotonic clock that goes on counting while the machine is suspended, for limits
// meant in real time.
using BootClock = KernelClock<CLOCK_BOOTTIME>;

} // namespace quillsway
