#pragma once

#include <cstdint>

namespace quillsway {

// Nanoseconds from an arbitrary origin that never go backwards; readings are only
// compared with readings of the same clock.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::uint64_t nowNs() const = 0;
};

} // namespace quillsway
