/*
 * Drives the token bucket with explicit nanosecond timestamps: it starts full, refills in
 * proportion to elapsed time up to its capacity, and grants a request only when enough tokens are
 * present, keeping fractional tokens otherwise.
 */
#include "protocol/RateLimiter.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

// Timestamps are nanoseconds, so one millisecond is 1,000,000.
constexpr std::uint64_t ms = 1'000'000;

// At 10 per second, 100 ms adds one token and the next 50 ms adds 0.5, which is too little for a
// request of 1. After a million seconds the refill is capped at 10, so 10.5 is refused and exactly
// 10 is granted.
TEST(RateLimiter, StartsFullAndRefillsWithElapsedTimeUpToCapacity) {
    RateLimiter limiter(10, 10, 0);
    EXPECT_TRUE(limiter.allow(0, 10));
    EXPECT_FALSE(limiter.allow(0, 1));
    EXPECT_EQ(limiter.tokens(), 0);
    EXPECT_TRUE(limiter.allow(100 * ms, 1));
    EXPECT_FALSE(limiter.allow(150 * ms, 1)); // half a token is kept, not taken
    EXPECT_DOUBLE_EQ(limiter.tokens(), 0.5);
    EXPECT_EQ(limiter.lastNs(), 150 * ms);
    EXPECT_FALSE(limiter.allow(1'000'000 * ms, 10.5));
    EXPECT_EQ(limiter.tokens(), 10);
    EXPECT_TRUE(limiter.allow(1'000'000 * ms, 10));
}

TEST(RateLimiter, TimeGoingBackwardsWrapsToAFullBucket) {
    // With time going backwards, the unsigned difference 4 ms − 5 ms wraps to a huge interval,
    // which refills the bucket to capacity, so the second 2000 is granted; lastNs still moves back
    // to 4 ms.
    RateLimiter limiter(2000, 4000, 5 * ms);
    EXPECT_TRUE(limiter.allow(5 * ms, 2000));
    EXPECT_TRUE(limiter.allow(4 * ms, 2000));
    EXPECT_EQ(limiter.lastNs(), 4 * ms);
}

} // namespace
} // namespace quillsway
