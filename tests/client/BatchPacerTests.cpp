#include "client/BatchPacer.hpp"
#include "testing/ManualClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quillsway {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// A stroke played through a pacer as the coordinator drives it: each sample is captured at
// its time, unless the armed deadline comes first and sends what waits.
struct Played {
    std::vector<std::uint64_t> waitsNs;   // per sample, from its capture to its batch leaving
    std::vector<std::uint64_t> batchesNs; // when each pointer batch left
};

Played play(const std::vector<std::uint64_t>& sampleTimesNs, std::uint64_t intervalNs) {
    const auto clock = std::make_shared<ManualClock>(1'000 * ms);
    const auto start = clock->nowNs();
    BatchPacer pacer(clock, intervalNs);
    Played played;
    std::vector<std::uint64_t> waiting;
    const auto leave = [&] {
        const auto now = clock->nowNs();
        for (const auto t : waiting) played.waitsNs.push_back(now - t);
        waiting.clear();
        played.batchesNs.push_back(now - start);
        pacer.sent();
    };
    // The clock takes milliseconds as a double: the last nanosecond is made up one by one.
    const auto advanceTo = [&](std::uint64_t ns) {
        clock->advance(static_cast<double>(start + ns - clock->nowNs()) / static_cast<double>(ms));
        while (clock->nowNs() < start + ns) clock->advance(1.5e-6);
    };
    for (const auto t : sampleTimesNs) {
        if (const auto deadline = pacer.deadlineNs(); deadline && *deadline - start <= t) {
            advanceTo(*deadline - start);
            leave();
        }
        advanceTo(t);
        waiting.push_back(clock->nowNs());
        if (pacer.captured()) leave();
    }
    if (const auto deadline = pacer.deadlineNs()) {
        advanceTo(*deadline - start);
        leave();
    }
    return played;
}

// Two seconds of a stroke at `hz`, each gap off by up to `jitterNs` either way.
std::vector<std::uint64_t> stroke(double hz, std::uint64_t jitterNs) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> jitter(-static_cast<std::int64_t>(jitterNs),
                                                       static_cast<std::int64_t>(jitterNs));
    std::vector<std::uint64_t> times;
    const auto period = static_cast<std::int64_t>(1e9 / hz);
    std::int64_t t = 0;
    for (int i = 0; i < static_cast<int>(2 * hz); ++i) {
        times.push_back(static_cast<std::uint64_t>(t));
        t += period + jitter(random);
    }
    return times;
}

double quantileMs(std::vector<std::uint64_t> waits, double q) {
    std::sort(waits.begin(), waits.end());
    return static_cast<double>(waits[static_cast<std::size_t>(q * static_cast<double>(waits.size() - 1))]) / ms;
}

TEST(BatchPacerTest, StrokesLeaveAtTheLeadingEdgeAndNeverFasterThanTheInterval) {
    struct Case {
        double hz;
        std::uint64_t jitterNs;
        std::uint64_t intervalNs;
        double p50Ms; // at most
        double p99Ms; // at most
    };
    const Case cases[] = {
        {60, 0, 8 * ms, 0, 0},
        {120, 0, 8 * ms, 0, 0},
        // A sample a little early waits for its interval's end, not for the next sample.
        {120, ms / 2, 8 * ms, 0, 0.5},
        // Twice as many samples as batches: one in two waits, for the next sample only.
        {240, 0, 8 * ms, 4.2, 4.2},
        {240, ms / 2, 8 * ms, 4.7, 9},
        {240, 0, 4 * ms, 0, 0},
        {240, 0, 2 * ms, 0, 0},
        // Faster than the interval: everything merges, and still leaves within two intervals.
        {1000, ms / 10, 8 * ms, 8, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, jitter " + std::to_string(c.jitterNs) + " ns, interval " +
                     std::to_string(c.intervalNs) + " ns");
        const auto played = play(stroke(c.hz, c.jitterNs), c.intervalNs);
        EXPECT_LE(quantileMs(played.waitsNs, 0.5), c.p50Ms);
        EXPECT_LE(quantileMs(played.waitsNs, 0.99), c.p99Ms);
        EXPECT_LE(*std::max_element(played.waitsNs.begin(), played.waitsNs.end()), 2 * c.intervalNs);
        for (std::size_t i = 1; i < played.batchesNs.size(); ++i) {
            ASSERT_GE(played.batchesNs[i] - played.batchesNs[i - 1], c.intervalNs) << "batch " << i;
        }
    }
}

TEST(BatchPacerTest, AStrokeThatStopsSendsItsLastSampleWhenItsIntervalEnds) {
    const auto played = play({0, 3 * ms}, 8 * ms);
    EXPECT_EQ(played.batchesNs, (std::vector<std::uint64_t>{0, 8 * ms}));
    EXPECT_EQ(played.waitsNs, (std::vector<std::uint64_t>{0, 5 * ms}));
}

TEST(BatchPacerTest, NothingWaitsWithoutASampleAndABatchFromElsewhereStartsTheInterval) {
    const auto clock = std::make_shared<ManualClock>(1'000 * ms);
    BatchPacer pacer(clock, 8 * ms);
    EXPECT_FALSE(pacer.deadlineNs());
    pacer.sent(); // a touch began, or a button took the motion along
    clock->advance(7.5);
    EXPECT_FALSE(pacer.captured());
    EXPECT_EQ(pacer.deadlineNs(), clock->nowNs() + ms / 2);
    clock->advance(0.5);
    EXPECT_TRUE(pacer.captured());
    pacer.sent();
    EXPECT_FALSE(pacer.deadlineNs());
}

} // namespace
} // namespace quillsway
