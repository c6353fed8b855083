#pragma once

#include "session/MonotonicClock.hpp"

namespace quillsway {

// The kernel's monotonic clock that goes on counting while the machine is suspended,
// for limits meant in real time.
class BootClock final : public MonotonicClock {
public:
    std::uint64_t nowNs() const override;
};

} // namespace quillsway
