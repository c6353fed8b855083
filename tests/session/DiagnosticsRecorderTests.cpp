/*
 * Tests DiagnosticsRecorder, which gathers session counters and timing statistics into a
 * DiagnosticsSnapshot. The record calls bump counters that saturate at the int64 maximum, and they
 * feed three windows. Round-trip times go into a 64-sample window that gives the median.
 * Processing times go into a 512-sample window that gives the 95th percentile. Input sample times
 * feed a one-second rate. update() edits the snapshot directly, reset() clears all but the state
 * and failed handshakes, and a concurrent reader must see each call whole.
 */
#include "session/DiagnosticsRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace quillsway {
namespace {

// Truncating seconds-to-nanoseconds helper; e.g. ns(10.5) is 10'500'000'000.
constexpr std::uint64_t ns(double seconds) { return static_cast<std::uint64_t>(seconds * 1e9); }

TEST(DiagnosticsRecorder, StartsWithTheDefaultSnapshot) {
    const DiagnosticsRecorder recorder;
    const auto snapshot = recorder.snapshot();
    EXPECT_EQ(snapshot, DiagnosticsSnapshot());
    EXPECT_EQ(snapshot.state, SessionState::idle);
    EXPECT_EQ(snapshot.protocolVersion, "1.0");
    // A zero sum of these non-negative defaults shows every counter starts at zero.
    EXPECT_EQ(snapshot.framesSent + snapshot.framesReceived + snapshot.bytesSent + snapshot.bytesReceived +
                  snapshot.samplesCaptured + snapshot.samplesCoalesced + snapshot.rejectedFrames + snapshot.queueDepth +
                  snapshot.failedHandshakes,
              0);
    EXPECT_EQ(snapshot.inputRateHz, 0.0);
    EXPECT_FALSE(snapshot.lastRTTMs || snapshot.medianRTTMs || snapshot.p95ProcessingMs || snapshot.peerName ||
                 snapshot.remoteCapabilities);
}

TEST(DiagnosticsRecorder, CountsFramesBytesAndRejections) {
    DiagnosticsRecorder recorder;
    recorder.recordSent(10);
    recorder.recordSent(5);
    recorder.recordReceived(7);
    // An empty receive still counts as a frame, so three frames carry 8 bytes.
    recorder.recordReceived(0);
    recorder.recordReceived(1);
    recorder.recordRejected();
    recorder.recordFailedHandshake();
    recorder.recordFailedHandshake();
    const auto snapshot = recorder.snapshot();
    EXPECT_EQ(snapshot.failedHandshakes, 2);
    EXPECT_EQ(snapshot.framesSent, 2);
    EXPECT_EQ(snapshot.bytesSent, 15);
    EXPECT_EQ(snapshot.framesReceived, 3);
    EXPECT_EQ(snapshot.bytesReceived, 8);
    EXPECT_EQ(snapshot.rejectedFrames, 1);
}

TEST(DiagnosticsRecorder, CountersStopAtTheTopInsteadOfWrapping) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    DiagnosticsRecorder recorder;
    // update writes raw values at and beyond the limits, including a negative byte count, so the
    // next record calls must clamp.
    recorder.update([](DiagnosticsSnapshot& s) {
        s.bytesSent = top - 3;
        s.framesSent = top;
        s.bytesReceived = -5;
    });
    recorder.recordSent(10);
    // size_t max cannot fit in int64; added to -5 it must land on top rather than wrap. framesSent
    // already at top stays there after one more frame.
    recorder.recordReceived(std::numeric_limits<std::size_t>::max());
    const auto snapshot = recorder.snapshot();
    EXPECT_EQ(snapshot.bytesSent, top);
    EXPECT_EQ(snapshot.framesSent, top);
    EXPECT_EQ(snapshot.bytesReceived, top);
}

TEST(DiagnosticsRecorder, MedianRoundTripIsTheUpperMiddleOfTheLast64) {
    DiagnosticsRecorder recorder;
    for (double ms : {10.0, 30.0, 20.0}) recorder.recordRTT(ms);
    EXPECT_EQ(recorder.snapshot().lastRTTMs, 20.0);
    // Sorted 10, 20, 30 has middle index 1, which is 20.
    EXPECT_EQ(recorder.snapshot().medianRTTMs, 20.0);
    recorder.recordRTT(40.0);
    EXPECT_EQ(recorder.snapshot().lastRTTMs, 40.0);
    // Sorted 10, 20, 30, 40 takes index 4 / 2 = 2, which is 30, not the mean 25.
    EXPECT_EQ(recorder.snapshot().medianRTTMs, 30.0);

    // 0 then 1 … 64: only 1 … 64 remain, whose upper middle is 33 (with 0 it would be 32).
    DiagnosticsRecorder windowed;
    windowed.recordRTT(0.0);
    for (int ms = 1; ms <= 64; ++ms) windowed.recordRTT(ms);
    EXPECT_EQ(windowed.snapshot().medianRTTMs, 33.0);
    EXPECT_EQ(windowed.snapshot().lastRTTMs, 64.0);
}

TEST(DiagnosticsRecorder, ProcessingPercentileOverTheLast512) {
    std::vector<double> values(100);
    std::iota(values.begin(), values.end(), 1.0);
    std::shuffle(values.begin(), values.end(), std::mt19937(7));
    DiagnosticsRecorder recorder;
    for (double ms : values) recorder.recordProcessing(ms);
    // Of 1 … 100 in any order, sorted index 100 × 0.95 = 95 holds 96.
    EXPECT_EQ(recorder.snapshot().p95ProcessingMs, 96.0);

    DiagnosticsRecorder single;
    single.recordProcessing(2.5);
    EXPECT_EQ(single.snapshot().p95ProcessingMs, 2.5);

    // Where n × 0.95 has a fraction the index is truncated, never rounded up.
    struct Case {
        int n;
        double p95; // of the values 1 … n
    };
    // Worked rows: 21 × 0.95 = 19.95 gives index 19 (value 20), 30 × 0.95 = 28.5 gives 28 (29),
    // and 47 × 0.95 = 44.65 gives 44 (45). Feeding values in descending order shows the window is
    // sorted before indexing.
    for (const auto& c : {Case{21, 20.0}, Case{30, 29.0}, Case{47, 45.0}}) {
        DiagnosticsRecorder fractional;
        for (int ms = c.n; ms >= 1; --ms) fractional.recordProcessing(ms);
        EXPECT_EQ(fractional.snapshot().p95ProcessingMs, c.p95) << c.n;
    }

    // 100 slow samples pushed out by 512 fast ones: a longer window would report 1000.
    DiagnosticsRecorder windowed;
    // After 612 samples only the last 512 remain, all 1.0.
    for (int i = 0; i < 100; ++i) windowed.recordProcessing(1000.0);
    for (int i = 0; i < 512; ++i) windowed.recordProcessing(1.0);
    EXPECT_EQ(windowed.snapshot().p95ProcessingMs, 1.0);
    windowed.recordProcessing(1000.0);
    EXPECT_EQ(windowed.snapshot().p95ProcessingMs, 1.0); // index min(511, 486) of 511 ones and one 1000
}

TEST(DiagnosticsRecorder, NonFiniteTimesAreIgnored) {
    DiagnosticsRecorder recorder;
    recorder.recordRTT(5.0);
    recorder.recordProcessing(3.0);
    // NaN and infinity are dropped before reaching any window, so the earlier figures stand and
    // toJson, which refuses non-finite numbers, does not throw.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        recorder.recordRTT(bad);
        recorder.recordProcessing(bad);
    }
    const auto snapshot = recorder.snapshot();
    EXPECT_EQ(snapshot.lastRTTMs, 5.0);
    EXPECT_EQ(snapshot.medianRTTMs, 5.0);
    EXPECT_EQ(snapshot.p95ProcessingMs, 3.0);
    EXPECT_NO_THROW(snapshot.toJson());
}

TEST(DiagnosticsRecorder, UpdateSeesAndKeepsTheCurrentStatistics) {
    DiagnosticsRecorder recorder;
    recorder.recordRTT(10.0);
    recorder.recordRTT(30.0);
    recorder.recordProcessing(4.0);
    std::optional<double> seenMedian;
    std::optional<double> seenP95;
    // The callback sees the median and percentile already worked out from the windows.
    recorder.update([&](DiagnosticsSnapshot& s) {
        seenMedian = s.medianRTTMs;
        seenP95 = s.p95ProcessingMs;
        s.medianRTTMs.reset();
        s.p95ProcessingMs = 99.0;
    });
    EXPECT_EQ(seenMedian, 30.0);
    EXPECT_EQ(seenP95, 4.0);
    // What the writer stored stands until the next sample of that kind.
    EXPECT_EQ(recorder.snapshot().medianRTTMs, std::nullopt);
    EXPECT_EQ(recorder.snapshot().p95ProcessingMs, 99.0);
    recorder.recordRTT(20.0);
    // The new 20 joins the still-held 10 and 30; sorted 10, 20, 30 has median 20. The processing
    // figure keeps the stored 99.
    EXPECT_EQ(recorder.snapshot().medianRTTMs, 20.0);
    EXPECT_EQ(recorder.snapshot().p95ProcessingMs, 99.0);
    recorder.recordProcessing(2.0);
    // 2.0 joins 4.0; index 2 × 0.95 = 1.9 truncates to 1, giving 4.0.
    EXPECT_EQ(recorder.snapshot().p95ProcessingMs, 4.0);
}

TEST(DiagnosticsRecorder, InputRateCountsSamplesOfTheLastSecond) {
    struct Case {
        std::vector<std::uint64_t> times;
        double rateHz;
    };
    // The window is inclusive: a sample exactly one second before the newest still counts, and the
    // rate is the count of samples in it.
    const std::vector<Case> cases = {
        {{ns(10.1), ns(10.5), ns(11.2)}, 2}, // 10.1 s is more than a second before 11.2 s
        {{ns(10.0), ns(11.0)}, 2},           // exactly one second old still counts
        {{ns(10.0), ns(11.0) + 1}, 1},
        {{ns(5.0), ns(50.0)}, 1},
        {{ns(0.2), ns(0.5)}, 2}, // before the clock's first second
        {{ns(0.0), ns(1.0), ns(1.0) + 1}, 2},
    };
    for (const auto& c : cases) {
        DiagnosticsRecorder recorder;
        for (auto t : c.times) recorder.recordInputSample(t);
        const auto snapshot = recorder.snapshot();
        EXPECT_EQ(snapshot.inputRateHz, c.rateHz) << c.times.back();
        // samplesCaptured counts every sample, whatever the window holds.
        EXPECT_EQ(snapshot.samplesCaptured, static_cast<std::int64_t>(c.times.size()));
    }
}

TEST(DiagnosticsRecorder, ResetKeepsOnlyTheStateAndTheFailedHandshakes) {
    DiagnosticsRecorder recorder;
    recorder.update([](DiagnosticsSnapshot& s) {
        s.state = SessionState::active;
        s.peerName = "Tablet";
        s.remoteCapabilities = Capabilities{};
        s.queueDepth = 4;
        s.samplesCoalesced = 9;
    });
    recorder.recordSent(3);
    recorder.recordReceived(3);
    recorder.recordRejected();
    recorder.recordRTT(100.0);
    recorder.recordProcessing(100.0);
    recorder.recordInputSample(ns(20.0));
    recorder.recordFailedHandshake();

    // Besides counters and statistics, reset also clears peerName, remoteCapabilities, queueDepth
    // and samplesCoalesced.
    recorder.reset();
    DiagnosticsSnapshot expected;
    expected.state = SessionState::active;
    expected.failedHandshakes = 1;
    EXPECT_EQ(recorder.snapshot(), expected);

    // The windows were emptied too: the old samples take no part in new figures.
    recorder.recordRTT(1.0);
    recorder.recordRTT(2.0);
    recorder.recordProcessing(1.0);
    recorder.recordInputSample(ns(20.5));
    const auto after = recorder.snapshot();
    EXPECT_EQ(after.medianRTTMs, 2.0);
    EXPECT_EQ(after.p95ProcessingMs, 1.0);
    // The median of 1 and 2 is the upper one, 2. The rate is 1 because the 20 s sample is gone;
    // kept, it would sit 0.5 s back and give 2.
    EXPECT_EQ(after.inputRateHz, 1.0);
}

// A reader on another thread never sees half of an operation.
TEST(DiagnosticsRecorder, SnapshotsReadWhileWritingAreConsistent) {
    DiagnosticsRecorder recorder;
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 1; i <= 20'000; ++i) {
            recorder.recordSent(100);
            recorder.recordRTT(7.0);
            recorder.update([i](DiagnosticsSnapshot& s) {
                s.queueDepth = i;
                s.samplesCoalesced = i;
            });
        }
        writing = false;
    });
    std::int64_t lastFrames = 0;
    int reads = 0;
    // The reads == 0 term forces at least one read even if the writer finishes before the loop
    // starts.
    while (writing || reads == 0) {
        const auto s = recorder.snapshot();
        ASSERT_EQ(s.bytesSent, 100 * s.framesSent);
        ASSERT_EQ(s.queueDepth, s.samplesCoalesced);
        ASSERT_EQ(s.lastRTTMs.has_value(), s.medianRTTMs.has_value());
        ASSERT_GE(s.framesSent, lastFrames);
        lastFrames = s.framesSent;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(recorder.snapshot().framesSent, 20'000);
    EXPECT_EQ(recorder.snapshot().queueDepth, 20'000);
}

} // namespace
} // namespace quillsway
