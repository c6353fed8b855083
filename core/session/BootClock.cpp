/*
 * Reads the kernel's boot-time clock, which includes suspended time, as whole nanoseconds.
 */
#include "session/BootClock.hpp"

#include <ctime>

namespace quillsway {

std::uint64_t BootClock::nowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

} // namespace quillsway
