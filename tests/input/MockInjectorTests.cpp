/*
 * Tests MockInjector, an InputInjector that records each state-changing call as a Call in arrival
 * order. It reports a location that starts at (100, 100) and only move changes, and it keeps the
 * held buttons and modifiers as sets that follow downs, ups and releaseAll. Reading the location
 * or the sets records nothing, and clearCalls empties only the record. The last test drives it
 * from two threads while a third reads, checking that the record stays whole and ordered per
 * thread.
 */
#include "testing/MockInjector.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillsway {

// The final else covers ReleaseAll, which has no fields to print.
void PrintTo(const MockInjector::Call& call, std::ostream* os) {
    std::visit(
        [os](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, MockInjector::Call::Move>) {
                *os << "move(" << c.target.x << ", " << c.target.y << ")";
            } else if constexpr (std::is_same_v<T, MockInjector::Call::Button>) {
                *os << "button(" << rawValue(c.button) << ", " << rawValue(c.action) << ", " << c.clickCount << ", "
                    << c.position.x << ", " << c.position.y << ")";
            } else if constexpr (std::is_same_v<T, MockInjector::Call::Scroll>) {
                *os << "scroll(" << c.deltaX << ", " << c.deltaY << ", " << c.position.x << ", " << c.position.y << ")";
            } else if constexpr (std::is_same_v<T, MockInjector::Call::Modifier>) {
                *os << "modifier(" << rawValue(c.key) << ", " << rawValue(c.action) << ")";
            } else {
                *os << "releaseAll";
            }
        },
        call.payload());
}

namespace {

using Call = MockInjector::Call;
using Calls = std::vector<Call>;
constexpr auto down = ButtonAction::down;
constexpr auto up = ButtonAction::up;
constexpr Point p{300, 200};

TEST(MockInjector, StartsAtOneHundredByOneHundredWithNothingRecordedOrHeld) {
    MockInjector injector;
    EXPECT_EQ(injector.currentLocation(), (Point{100, 100}));
    EXPECT_TRUE(injector.calls().empty()); // asking for the location is not a call
    EXPECT_TRUE(injector.heldButtons().empty());
    EXPECT_TRUE(injector.heldModifiers().empty());
}

// Seen through the interface, as the coordinator sees it.
TEST(MockInjector, RecordsEveryStateChangingCallInOrder) {
    const auto mock = std::make_shared<MockInjector>();
    // Calls go through the base interface, so they must reach the mock by virtual dispatch.
    const std::shared_ptr<InputInjector> injector = mock;
    injector->move({10, 20});
    injector->button(MouseButton::left, down, 2, p);
    injector->scroll(1.5, -3, p);
    injector->modifier(ModifierKey::command, down);
    injector->button(MouseButton::left, up, 2, p);
    injector->releaseAll();
    EXPECT_EQ(mock->calls(), (Calls{Call::Move{{10, 20}}, Call::Button{MouseButton::left, down, 2, p},
                                    Call::Scroll{1.5, -3, p}, Call::Modifier{ModifierKey::command, down},
                                    Call::Button{MouseButton::left, up, 2, p}, Call::ReleaseAll{}}));
    // Call equality compares every field, here just the click count.
    EXPECT_NE(Call(Call::Button{MouseButton::left, down, 2, p}), Call(Call::Button{MouseButton::left, down, 1, p}));
}

TEST(MockInjector, OnlyMoveChangesTheLocation) {
    MockInjector injector;
    injector.button(MouseButton::left, down, 1, p);
    injector.scroll(0, 10, p);
    EXPECT_EQ(injector.currentLocation(), (Point{100, 100}));
    injector.move({-40, 2000.5});
    EXPECT_EQ(injector.currentLocation(), (Point{-40, 2000.5}));
    EXPECT_EQ(injector.location(), (Point{-40, 2000.5}));
    injector.button(MouseButton::left, up, 1, p);
    injector.releaseAll();
    EXPECT_EQ(injector.location(), (Point{-40, 2000.5}));
}

TEST(MockInjector, HeldSetsFollowDownsAndUps) {
    MockInjector injector;
    injector.button(MouseButton::left, down, 1, p);
    // A repeated down leaves a single entry, since the held buttons form a set.
    injector.button(MouseButton::left, down, 1, p);
    injector.button(MouseButton::middle, down, 1, p);
    injector.button(MouseButton::right, up, 1, p); // never pressed
    injector.modifier(ModifierKey::shift, down);
    injector.modifier(ModifierKey::control, down);
    injector.modifier(ModifierKey::shift, up);
    injector.modifier(ModifierKey::option, up); // never pressed
    EXPECT_EQ(injector.heldButtons(), (std::set{MouseButton::left, MouseButton::middle}));
    EXPECT_EQ(injector.heldModifiers(), (std::set{ModifierKey::control}));
    // Four button and four modifier calls, all recorded though half change nothing.
    EXPECT_EQ(injector.calls().size(), 8u); // every call is recorded, also the pointless ones

    injector.button(MouseButton::left, up, 1, p);
    EXPECT_EQ(injector.heldButtons(), (std::set{MouseButton::middle}));
}

TEST(MockInjector, ReleaseAllEmptiesBothSetsAndIsRecordedEvenWithNothingHeld) {
    MockInjector injector;
    injector.releaseAll();
    EXPECT_EQ(injector.calls(), (Calls{Call::ReleaseAll{}}));

    injector.button(MouseButton::right, down, 1, p);
    injector.modifier(ModifierKey::option, down);
    injector.releaseAll();
    EXPECT_TRUE(injector.heldButtons().empty());
    EXPECT_TRUE(injector.heldModifiers().empty());
    EXPECT_EQ(injector.calls().back(), Call(Call::ReleaseAll{}));
}

TEST(MockInjector, ClearCallsKeepsLocationAndHeldSets) {
    MockInjector injector;
    injector.move({5, 6});
    injector.button(MouseButton::left, down, 1, p);
    injector.modifier(ModifierKey::shift, down);
    // Only the record is emptied; location and held sets stay for later checks.
    injector.clearCalls();
    EXPECT_TRUE(injector.calls().empty());
    EXPECT_EQ(injector.location(), (Point{5, 6}));
    EXPECT_EQ(injector.heldButtons(), (std::set{MouseButton::left}));
    EXPECT_EQ(injector.heldModifiers(), (std::set{ModifierKey::shift}));
    injector.scroll(1, 1, p);
    EXPECT_EQ(injector.calls(), (Calls{Call::Scroll{1, 1, p}}));
}

// Two threads drive the injector while a third reads it: nothing is lost, each thread's
// calls keep their order, and every record read is a consistent one.
TEST(MockInjector, CallsFromTwoThreadsFormOneConsistentRecord) {
    MockInjector injector;
    constexpr int perThread = 2000;
    // The lane (0 or 1) is put in x so records can be split by thread, and y carries the index so
    // order and gaps can be checked.
    const auto drive = [&injector](double lane) {
        for (int i = 0; i < perThread; ++i) {
            injector.move({lane, static_cast<double>(i)});
            // Even indices press and odd ones release; perThread is even, so each thread's last
            // call is an up.
            injector.button(MouseButton::left, i % 2 == 0 ? down : up, 1, {lane, static_cast<double>(i)});
        }
    };
    std::atomic<bool> done{false};
    // Written only by the reader thread and read after its join, so it needs no atomic.
    bool readsConsistent = true;
    std::thread reader([&] {
        while (!done) {
            // Each lane's moves so far, in order and without a gap.
            const auto calls = injector.calls();
            std::array<int, 2> nextMove{0, 0};
            for (const auto& call : calls) {
                if (const auto* move = call.get<Call::Move>()) {
                    const auto lane = static_cast<std::size_t>(move->target.x);
                    // Each lane's moves must appear as y = 0, 1, 2, … with none missing or
                    // reordered, even in a partial record.
                    readsConsistent &= move->target.y == nextMove[lane]++;
                }
            }
        }
    });
    std::thread first(drive, 0.0);
    std::thread second(drive, 1.0);
    first.join();
    second.join();
    // Set only after both writers have joined, so the reader's last pass may overlap the final
    // calls.
    done = true;
    reader.join();
    EXPECT_TRUE(readsConsistent);

    const auto calls = injector.calls();
    // Two threads, each making a move and a button call perThread times.
    ASSERT_EQ(calls.size(), 4u * perThread);
    std::array<int, 2> nextMove{0, 0};
    std::array<int, 2> nextButton{0, 0};
    for (const auto& call : calls) {
        if (const auto* move = call.get<Call::Move>()) {
            const auto lane = static_cast<std::size_t>(move->target.x);
            ASSERT_EQ(move->target.y, nextMove[lane]++);
        } else {
            const auto* button = call.get<Call::Button>();
            ASSERT_NE(button, nullptr);
            const auto lane = static_cast<std::size_t>(button->position.x);
            ASSERT_EQ(button->position.y, nextButton[lane]);
            // Per lane, button calls alternate down, up, starting with down at index 0.
            ASSERT_EQ(button->action, nextButton[lane]++ % 2 == 0 ? down : up);
        }
    }
    EXPECT_TRUE(injector.heldButtons().empty()); // each thread ended on an up
    // Both lanes end with y = perThread - 1, so the last move leaves y at 1999 whichever thread
    // made it.
    EXPECT_EQ(injector.location().y, perThread - 1);
}

} // namespace
} // namespace quillsway
