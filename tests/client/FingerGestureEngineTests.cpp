/*
 * Checks that FingerGestureEngine turns a script of touch samples into exactly the expected
 * gesture actions, one step at a time. Each case builds a fresh engine from an optionally edited
 * GestureConfig and feeds it timed samples. After each sample, the actions it returns are compared
 * with the step's list. At the end of the script no contact may remain active. A separate test
 * checks that reset drops the fingers being tracked but keeps the timing of the last tap.
 */
#include "client/FingerGestureEngine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quillsway {
namespace {

using A = GestureAction;
using P = ContactPhase;

// Times are given in milliseconds and stored in nanoseconds, so 380 ms becomes 380,000,000 ns. The
// fields follow the order id, phase, x, y, time.
TouchSample touch(P phase, std::uint32_t id, double x, double y, std::uint64_t ms) {
    return {id, phase, x, y, ms * 1'000'000};
}
TouchSample down(std::uint32_t id, double x, double y, std::uint64_t ms) { return touch(P::began, id, x, y, ms); }
TouchSample move(std::uint32_t id, double x, double y, std::uint64_t ms) { return touch(P::moved, id, x, y, ms); }
TouchSample up(std::uint32_t id, double x, double y, std::uint64_t ms) { return touch(P::ended, id, x, y, ms); }
// A cancel carries no position of its own; its coordinates are fixed at 0, 0.
TouchSample cancel(std::uint32_t id, std::uint64_t ms) { return touch(P::cancelled, id, 0, 0, ms); }

// These builders make expected actions that are compared with the engine's output by ==, so both
// values and order must match exactly.
A tap(std::int64_t count) { return A{A::Tap{count}}; }
A moveBy(double dx, double dy) { return A{A::Move{dx, dy}}; }
A scroll(double dx, double dy) { return A{A::Scroll{dx, dy}}; }
A position(double x, double y, P phase) { return A{A::Position{x, y, phase}}; }
const A secondaryTap{A::SecondaryTap{}};
const A cancelled{A::Cancel{}};

// One sample and what it must answer.
struct Step {
    TouchSample sample;
    // An empty list means the sample must answer nothing. In absolute mode a lift answers two
    // actions, the final position and then the tap.
    std::vector<A> actions;
};

// Some cases worth tracing: two fingers scroll once the first has moved 4 (no answer) and then 3
// more, answering 1.5, half of that last delta. A third finger, or a cancel, silences every finger
// until all are up. After that, a new finger taps normally again. A cancel of a finger that is
// already gone answers nothing.
TEST(FingerGestureEngineTest, SamplesAnswerTheirActions) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Left empty, the engine uses the default GestureConfig. Otherwise it edits the config
        // before construction, since the engine takes the config when it is built.
        std::function<void(GestureConfig&)> configure = {};
    };
    // Tap timing as the cases pin it down. A second down 200 ms after a lift and about 11 units
    // away doubles the tap. The next tap after a double counts 1 again. A tap 60 units away, or
    // one that starts 330 ms late, stays single. A lift 50 units from its down still taps, because
    // only move samples count as travel. A touch held 260 ms, or one whose lift is stamped before
    // its down, taps nothing.
    const Case cases[] = {
        {"taps alternate single and double",
         {{down(1, 100, 100, 0), {}},
          {up(1, 105, 100, 100), {tap(1)}},
          {down(1, 110, 110, 300), {}},
          {up(1, 110, 110, 380), {tap(2)}},
          {down(1, 110, 110, 400), {}},
          {up(1, 110, 110, 450), {tap(1)}}}},
        {"a far double tap is single",
         {{down(1, 0, 0, 0), {}},
          {up(1, 0, 0, 50), {tap(1)}},
          {down(1, 60, 0, 100), {}},
          {up(1, 60, 0, 150), {tap(1)}}}},
        {"a late double tap is single",
         {{down(1, 0, 0, 0), {}}, {up(1, 0, 0, 50), {tap(1)}}, {down(1, 0, 0, 380), {}}, {up(1, 0, 0, 400), {tap(1)}}}},
        {"only moves count as movement", {{down(1, 100, 100, 0), {}}, {up(1, 150, 100, 100), {tap(1)}}}},
        {"moving away and back is no tap and breaks the chain",
         {{down(1, 100, 100, 0), {}},
          {up(1, 100, 100, 50), {tap(1)}},
          {down(1, 100, 100, 100), {}},
          {move(1, 113, 100, 120), {moveBy(13, 0)}},
          {move(1, 100, 100, 140), {moveBy(-13, 0)}},
          {up(1, 100, 100, 160), {}},
          {down(1, 100, 100, 200), {}},
          {up(1, 100, 100, 250), {tap(1)}}}},
        {"a long touch is no tap", {{down(1, 100, 100, 0), {}}, {up(1, 100, 100, 260), {}}}},
        {"a timestamp before touch-down is never within a limit",
         {{down(1, 100, 100, 100), {}}, {up(1, 100, 100, 50), {}}}},
        {"two fingers tap a secondary click on the last lift",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {up(1, 100, 100, 200), {}},
          {up(2, 200, 100, 300), {secondaryTap}}}},
        {"a slow two-finger tap is nothing",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {up(1, 100, 100, 200), {}},
          {up(2, 200, 100, 400), {}}}},
        {"two fingers scroll past the threshold, half the delta, until one lifts",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {move(1, 104, 100, 40), {}},
          {move(1, 107, 100, 60), {scroll(1.5, 0)}},
          {move(2, 200, 104, 80), {scroll(0, 2)}},
          {move(2, 200, 104, 90), {}},
          {up(1, 107, 100, 100), {}},
          {move(2, 200, 120, 120), {}},
          {up(2, 200, 120, 140), {}}}},
        {"fingers that travelled without scrolling tap nothing",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {move(1, 113, 100, 40), {}},
          {up(1, 113, 100, 60), {}},
          {up(2, 200, 100, 80), {}}},
         [](GestureConfig& config) { config.scrollStartThreshold = 20; }},
        {"a third finger abandons the gesture until every finger is up",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {down(3, 300, 100, 30), {}},
          {move(1, 150, 100, 40), {}},
          {up(1, 150, 100, 50), {}},
          {up(2, 200, 100, 60), {}},
          {down(4, 0, 0, 65), {}},
          {up(4, 0, 0, 70), {}},
          {up(3, 300, 100, 80), {}},
          {down(5, 0, 0, 100), {}},
          {move(5, 5, 0, 110), {moveBy(5, 0)}},
          {up(5, 5, 0, 120), {tap(1)}}}},
        {"absolute mode positions and taps",
         {{down(1, 10, 10, 0), {position(10, 10, P::began)}},
          {move(1, 12, 10, 20), {position(12, 10, P::moved)}},
          {move(1, 12, 10, 30), {position(12, 10, P::moved)}},
          {up(1, 12, 10, 50), {position(12, 10, P::ended), tap(1)}}},
         [](GestureConfig& config) { config.mode = PointerMode::absolute; }},
        {"a second finger ends an absolute drag where the first was",
         {{down(1, 10, 10, 0), {position(10, 10, P::began)}},
          {move(1, 30, 10, 20), {position(30, 10, P::moved)}},
          {down(2, 50, 50, 30), {position(30, 10, P::ended)}},
          {up(1, 30, 10, 40), {}},
          {up(2, 50, 50, 500), {}}},
         [](GestureConfig& config) { config.mode = PointerMode::absolute; }},
        {"moves of unknown fingers and still moves answer nothing",
         {{move(7, 10, 10, 0), {}},
          {down(1, 10, 10, 0), {}},
          {move(1, 10, 10, 10), {}},
          {up(9, 10, 10, 20), {}},
          {up(1, 10, 10, 30), {tap(1)}}}},
        {"a cancelled finger cancels, and the one left drains",
         {{down(1, 100, 100, 0), {}},
          {down(2, 200, 100, 20), {}},
          {cancel(1, 30), {cancelled}},
          {move(2, 250, 100, 40), {}},
          {up(2, 250, 100, 50), {}},
          {cancel(2, 60), {}},
          {down(3, 0, 0, 70), {}},
          {up(3, 0, 0, 80), {tap(1)}}}},
        {"hover is ignored", {{touch(P::hover, 1, 0, 0, 0), {}}, {down(1, 0, 0, 10), {}}, {up(1, 0, 0, 20), {tap(1)}}}},
    };
    // A new config and engine for each case keep one script's tap chain or fingers from leaking
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GestureConfig config;
        if (c.configure) c.configure(config);
        FingerGestureEngine engine(config);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // The nested traces report the case name and the step index together when an
            // expectation fails.
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(engine.handle(c.steps[i].sample), c.steps[i].actions);
        }
        // Every script ends with each finger lifted or cancelled, including fingers left over from
        // an abandoned or cancelled gesture.
        EXPECT_EQ(engine.activeContactCount(), 0u);
    }
}

// The first tap ends at 50 ms. Reset forgets fingers 2 and 3, so a later move of finger 2 answers
// nothing. The tap from 100 to 120 ms still counts as a double, because the last tap's record
// outlives reset.
TEST(FingerGestureEngineTest, ResetForgetsFingersButNotTheLastTap) {
    FingerGestureEngine engine;
    engine.handle(down(1, 0, 0, 0));
    engine.handle(up(1, 0, 0, 50));
    engine.handle(down(2, 0, 0, 60));
    engine.handle(down(3, 0, 0, 70));
    engine.reset();
    EXPECT_EQ(engine.activeContactCount(), 0u);
    EXPECT_TRUE(engine.handle(move(2, 5, 5, 80)).empty());
    engine.handle(down(1, 0, 0, 100));
    EXPECT_EQ(engine.handle(up(1, 0, 0, 120)), std::vector{tap(2)});
}

} // namespace
} // namespace quillsway
