#pragma once

#include "session/MonotonicClock.hpp"

namespace quillsway {

// The kernel's raw monotonic clock, which time adjustments do not slew.
class SystemClock final : public MonotonicClock {
public:
    std::uint64_t nowNs() const override;
};

} // namespace quillsway
