#include "client/BatchPacer.hpp"
#include "testing/ManualClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quillsway {
namespace {

constexpr std::uint64_t ms = 1'000'000;

enum class Input {
    moved,
    ended,   // a sample that is sent at once, with whatever waits before it
    discrete // a button, scroll or modifier: what waits leaves before it
};

struct Step {
    double atMs;
    Input input = Input::moved;
};

struct Played {
    std::vector<std::uint64_t> leftNs;    // per moved sample, when its batch left
    std::vector<std::uint64_t> waitsNs;   // per moved sample, from its capture to its batch leaving
    std::vector<std::uint64_t> batchesNs; // when each pointer batch left
};

std::uint64_t nanoseconds(double ms) { return static_cast<std::uint64_t>(std::llround(ms * 1e6)); }

// Steps played through a pacer as the coordinator drives it, from time 0: each step comes
// at its time, unless the armed deadline comes first and sends what waits.
Played play(const std::vector<Step>& steps, std::uint64_t intervalNs) {
    const auto clock = std::make_shared<ManualClock>(1'000 * ms);
    const auto start = clock->nowNs();
    BatchPacer pacer(clock, intervalNs);
    Played played;
    std::vector<std::uint64_t> waiting;
    const auto leave = [&] {
        const auto now = clock->nowNs() - start;
        for (const auto t : waiting) {
            played.leftNs.push_back(now);
            played.waitsNs.push_back(now - t);
        }
        waiting.clear();
        played.batchesNs.push_back(now);
        pacer.sent();
    };
    // The clock takes milliseconds as a double: the last nanosecond is made up one by one.
    const auto advanceTo = [&](std::uint64_t ns) {
        clock->advance(static_cast<double>(start + ns - clock->nowNs()) / static_cast<double>(ms));
        while (clock->nowNs() < start + ns) clock->advance(1.5e-6);
    };
    for (const auto& step : steps) {
        const auto t = nanoseconds(step.atMs);
        if (const auto deadline = pacer.deadlineNs(); deadline && *deadline - start <= t) {
            advanceTo(*deadline - start);
            leave();
        }
        advanceTo(t);
        switch (step.input) {
        case Input::moved:
            waiting.push_back(t);
            if (pacer.captured()) leave();
            break;
        case Input::ended:
            pacer.captured();
            leave();
            break;
        case Input::discrete:
            if (!waiting.empty()) leave();
            break;
        }
    }
    if (const auto deadline = pacer.deadlineNs()) {
        advanceTo(*deadline - start);
        leave();
    }
    return played;
}

std::vector<double> inMs(const std::vector<std::uint64_t>& ns) {
    std::vector<double> result;
    for (const auto value : ns) result.push_back(std::round(static_cast<double>(value) / 1e3) / 1e3);
    return result;
}

TEST(BatchPacerTest, AHeldSampleLeavesWithTheNextOneAfterTheIntervalOrByItsDeadline) {
    constexpr auto ended = Input::ended;
    constexpr auto discrete = Input::discrete;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<double> leftMs; // per moved sample
    };
    const Case cases[] = {
        {"a whole interval apart, each leaves at once", {{0}, {9}, {17.5}}, {0, 9, 17.5}},
        {"at 240 Hz one waits for the next", {{0}, {4.2}, {8.4}}, {0, 8.4, 8.4}},
        {"a next sample a little late is waited for", {{0}, {4}, {8.5}}, {0, 8.5, 8.5}},
        // Late, then on its beat: the short gap between them does not time the deadline.
        {"a short gap after a late sample", {{0}, {4.4}, {8.6}, {11.8}, {17}}, {0, 8.6, 8.6, 17, 17}},
        // No sample after it: its deadline is half a gap after the next one was due.
        {"the stroke stops", {{0}, {4}}, {0, 10}},
        {"the next is due long after the interval", {{0}, {7.5}, {16.5}}, {0, 8, 16.5}},
        {"two wait and the next is due long after", {{0}, {4.2}, {7.6}, {12.5}, {16.6}}, {0, 8, 8, 16.6, 16.6}},
        // The end of a contact takes what waits along and starts an interval.
        {"ended", {{0}, {4}, {5, ended}, {9}}, {0, 5, 13}},
        // A discrete message takes what waits along; with nothing waiting it starts no interval.
        {"discrete", {{0}, {2, discrete}, {8.5}, {12}, {13, discrete}}, {0, 8.5, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto played = play(c.steps, 8 * ms);
        EXPECT_EQ(inMs(played.leftNs), c.leftMs);
    }
}

// `seconds` of a stroke at `hz`, each sample off its beat by up to `jitterNs` either way, as
// touch events reach a tablet app.
std::vector<Step> stroke(double hz, std::uint64_t jitterNs, double seconds = 2) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> jitter(-static_cast<std::int64_t>(jitterNs),
                                                       static_cast<std::int64_t>(jitterNs));
    std::vector<std::uint64_t> times;
    const auto period = 1e9 / hz;
    for (int i = 0; i < static_cast<int>(seconds * hz); ++i) {
        times.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(i * period) + jitter(random) +
                                                   static_cast<std::int64_t>(jitterNs)));
    }
    std::sort(times.begin(), times.end());
    std::vector<Step> steps;
    for (const auto t : times) steps.push_back({static_cast<double>(t) / 1e6});
    return steps;
}

TEST(BatchPacerTest, StrokesLeaveAtTheLeadingEdgeAndNeverFasterThanTheInterval) {
    struct Case {
        double hz;
        std::uint64_t jitterNs;
        std::uint64_t intervalNs;
        double promptShare; // at least this share of the samples leaves within a millisecond
        double p99Ms;       // at most
    };
    const Case cases[] = {
        {60, 0, 8 * ms, 1, 0},
        {120, 0, 8 * ms, 1, 0},
        // A sample a little early waits for its interval's end, not for the next sample.
        {120, ms / 2, 8 * ms, 1, 0.7},
        // Twice as many samples as batches: every other one waits, for the next sample only.
        {240, 0, 8 * ms, 0.5, 4.2},
        {240, ms / 2, 8 * ms, 0.5, 5.2},
        {240, ms / 2, 4 * ms, 1, 0.9},
        {240, ms / 2, 2 * ms, 1, 0},
        // Faster than the interval: everything merges, and still leaves within two intervals.
        {1000, ms / 10, 8 * ms, 0.1, 9},
        // No beat at all: only the rules hold.
        {240, 4 * ms, 8 * ms, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, jitter " + std::to_string(c.jitterNs) + " ns, interval " +
                     std::to_string(c.intervalNs) + " ns");
        const auto played = play(stroke(c.hz, c.jitterNs), c.intervalNs);
        auto waits = played.waitsNs;
        std::sort(waits.begin(), waits.end());
        const auto prompt = std::count_if(waits.begin(), waits.end(), [](auto wait) { return wait <= ms; });
        EXPECT_GE(static_cast<double>(prompt) / static_cast<double>(waits.size()), c.promptShare);
        EXPECT_LE(static_cast<double>(waits[waits.size() * 99 / 100]) / ms, c.p99Ms);
        EXPECT_LE(waits.back(), 2 * c.intervalNs);
        for (std::size_t i = 1; i < played.batchesNs.size(); ++i) {
            ASSERT_GE(played.batchesNs[i] - played.batchesNs[i - 1], c.intervalNs) << "batch " << i;
        }
    }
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
