/*
 * Tests HeartbeatWatchdog, which keeps a timeout in nanoseconds and the reading of the last valid
 * traffic. The constructor clamps the millisecond timeout up to 100 ms and saturates to the
 * largest 64-bit count when conversion would overflow. noteTraffic only moves the mark forward.
 * isExpired reports true once the unsigned, wrap-around difference from the mark exceeds the
 * timeout.
 */
#include "session/HeartbeatWatchdog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillsway {
namespace {

constexpr auto maxNs = std::numeric_limits<std::uint64_t>::max();

TEST(HeartbeatWatchdog, TimeoutIsAtLeastOneHundredMilliseconds) {
    struct Case {
        std::int64_t timeoutMs;
        std::uint64_t timeoutNs;
    };
    const std::vector<Case> cases = {
        {2000, 2'000'000'000},
        {100, 100'000'000},
        {99, 100'000'000},
        {50, 100'000'000},
        {0, 100'000'000},
        {-5, 100'000'000},
        {std::numeric_limits<std::int64_t>::min(), 100'000'000},
        {18'446'744'073'709, 18'446'744'073'709'000'000ULL},
        // Too large to count in nanoseconds: never expires instead of wrapping to a short timeout.
        {18'446'744'073'710, maxNs},
        {std::numeric_limits<std::int64_t>::max(), maxNs},
    };
    for (const auto& c : cases) {
        const HeartbeatWatchdog watchdog(c.timeoutMs, 5);
        EXPECT_EQ(watchdog.timeoutNs(), c.timeoutNs) << c.timeoutMs;
        EXPECT_EQ(watchdog.lastValidTrafficNs(), 5u);
    }
}

TEST(HeartbeatWatchdog, ExpiresOnlyAfterMoreThanTheTimeoutOfSilence) {
    HeartbeatWatchdog watchdog(2000, 1'000'000'000);
    EXPECT_FALSE(watchdog.isExpired(1'000'000'000));
    EXPECT_FALSE(watchdog.isExpired(3'000'000'000));
    EXPECT_TRUE(watchdog.isExpired(3'000'000'001));
    // 999'999'999 minus the mark wraps to nearly 2^64, so a reading before the mark counts as
    // expired.
    EXPECT_TRUE(watchdog.isExpired(999'999'999)); // a reading before the mark

    watchdog.noteTraffic(2'500'000'000);
    EXPECT_FALSE(watchdog.isExpired(4'500'000'000));
    EXPECT_TRUE(watchdog.isExpired(4'500'000'001));
}

TEST(HeartbeatWatchdog, OlderTrafficNeverMovesTheMarkBack) {
    HeartbeatWatchdog watchdog(100, 0);
    watchdog.noteTraffic(10);
    watchdog.noteTraffic(5);
    EXPECT_EQ(watchdog.lastValidTrafficNs(), 10u);
    // Equality compares both the timeout and the mark.
    EXPECT_EQ(watchdog, HeartbeatWatchdog(100, 10));
    EXPECT_NE(watchdog, HeartbeatWatchdog(101, 10));
}

TEST(HeartbeatWatchdog, SilenceIsMeasuredAcrossTheWrapOfTheClock) {
    HeartbeatWatchdog watchdog(100, maxNs - 50'000'000);
    // The elapsed time wraps: 49'999'999 − (2^64 − 1 − 50'000'000) = 100'000'000, not over the
    // timeout; 50'000'000 gives 100'000'001, which expires.
    EXPECT_FALSE(watchdog.isExpired(49'999'999));
    EXPECT_TRUE(watchdog.isExpired(50'000'000));

    const HeartbeatWatchdog endless(std::numeric_limits<std::int64_t>::max(), 10);
    EXPECT_FALSE(endless.isExpired(9));
    // A maxNs timeout can never be exceeded by an unsigned difference.
    EXPECT_FALSE(endless.isExpired(maxNs));
}

} // namespace
} // namespace quillsway
