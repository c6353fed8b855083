/*
 * Tests the hand-driven ManualClock and the two kernel-backed clocks. ManualClock starts at a
 * given nanosecond count, and advance() turns milliseconds into whole nanoseconds by truncating
 * toward zero and wrapping modulo 2^64. It throws invalid_argument, without moving, for NaN,
 * infinities, negatives of a nanosecond or more, and amounts too large for 64 bits. Concurrent
 * advances must not lose steps. SystemClock and BootClock are checked against clock_gettime
 * readings and for never going backwards.
 */
#include "session/KernelClock.hpp"
#include "testing/ManualClock.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillsway {
namespace {

// Largest 64-bit reading, the start for the wrap-around case.
constexpr auto maxNs = std::numeric_limits<std::uint64_t>::max();

TEST(ManualClock, AdvancesByWholeNanoseconds) {
    struct Case {
        std::uint64_t start;
        double ms;
        std::uint64_t reading;
    };
    // Worked rows: 1.5 ms is 1'500'000 ns, and 1e9 ms from 5 gives 10^15 + 5. The 18446744073709.5
    // ms product ends in 500'416, not 500'000, because the double product rounds to the nearest
    // representable value. From maxNs, 2 ns wraps to 1.
    const std::vector<Case> cases = {
        {0, 1.5, 1'500'000},
        {0, 0.0000004, 0},  // a fraction of a nanosecond is dropped
        {7, 0.0000019, 8},  // 1.9 ns truncates toward zero
        {7, -0.0000009, 7}, // above -1 ns truncates to no change
        {7, -0.0, 7},
        {5, 1'000'000'000.0, 1'000'000'000'000'005ULL},
        {0, 18446744073709.5, 18'446'744'073'709'500'416ULL}, // just below 2^64 ns
        {maxNs, 0.000002, 1},                                 // wraps past 2^64 - 1
        {1'000, 0.0, 1'000},
    };
    for (const auto& c : cases) {
        ManualClock clock(c.start);
        clock.advance(c.ms);
        EXPECT_EQ(clock.nowNs(), c.reading) << c.start << " + " << c.ms << " ms";
    }
}

TEST(ManualClock, RefusesAmountsThatAreNotNanosecondCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 18446744073709.551616 ms is about 2^64 ns, one past what fits, and -0.000001 ms is a full -1
    // ns, so both are refused. The reading staying at 42 shows that a refused call leaves the
    // clock unchanged.
    for (double ms : {nan, inf, -inf, -0.000001, -1.0, 18446744073709.551616, 1e300}) {
        ManualClock clock(42);
        EXPECT_THROW(clock.advance(ms), std::invalid_argument) << ms;
        EXPECT_EQ(clock.nowNs(), 42u) << ms;
    }
}

TEST(ManualClock, TwoThreadsAdvancingLoseNoStep) {
    constexpr std::uint64_t start = 123;
    ManualClock clock(start);
    const auto advanceThousandTimes = [&clock] {
        // Two threads each add 1000 × 1 ms, so exactly 2e9 ns must arrive; a lost
        // read-modify-write would leave less.
        for (int i = 0; i < 1000; ++i) clock.advance(1.0);
    };
    std::thread other(advanceThousandTimes);
    advanceThousandTimes();
    other.join();
    EXPECT_EQ(clock.nowNs(), start + 2'000'000'000ULL);
}

// Each reading of `Clock` falls around the kernel's reading of clock `id`, and never goes back.
template <typename Clock>
void expectReadsKernelClock(clockid_t id) {
    const Clock clock;
    const auto before = clock.nowNs();
    timespec kernel{};
    // The kernel reading sits between two reads of Clock, so if Clock reads the same kernel clock,
    // before ≤ kernel ≤ after must hold.
    ASSERT_EQ(clock_gettime(id, &kernel), 0);
    const auto kernelNs =
        static_cast<std::uint64_t>(kernel.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(kernel.tv_nsec);
    const auto after = clock.nowNs();
    EXPECT_LE(before, kernelNs);
    EXPECT_LE(kernelNs, after);
    auto previous = after;
    // 10,000 back-to-back readings must never decrease.
    for (int i = 0; i < 10'000; ++i) {
        const auto now = clock.nowNs();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(KernelClock, SystemClockIsTheRawMonotonicClockAndBootClockCountsSuspendedTime) {
    {
        SCOPED_TRACE("SystemClock");
        expectReadsKernelClock<SystemClock>(CLOCK_MONOTONIC_RAW);
    }
    {
        SCOPED_TRACE("BootClock");
        expectReadsKernelClock<BootClock>(CLOCK_BOOTTIME);
    }
}

} // namespace
} // namespace quillsway
