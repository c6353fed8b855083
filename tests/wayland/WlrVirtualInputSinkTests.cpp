/*
 * Tests a sink that posts pointer, button, scroll and modifier events to a Wayland compositor,
 * driven through an EventPostingInjector and checked with a WaylandObserver that reports what the
 * seat delivers. The fixture creates the sink and injector before the observer. It keeps order
 * with a fence: a pointer move to a fresh spot whose arrival shows that everything posted earlier
 * was delivered. The fixture tests cover where points land on a two-output layout, edge pushes,
 * drags, button codes, scroll steps, modifiers and releaseAll. The standalone tests use their own
 * PrivateCompositor to cover no compositor, a lost compositor and a stalled one.
 */
#include "wayland/WaylandInputPermissions.hpp"
#include "wayland/WlrVirtualInputSink.hpp"

#include "EdgePush.hpp"
#include "WaylandObserver.hpp"
#include "WaylandTestSupport.hpp"
#include "input/EventPostingInjector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillsway {
namespace {

// Every fixture test starts with the pointer resting at a fence position and nothing left
// undelivered.
class WlrVirtualInputSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_COMPOSITOR();
        // The virtual devices come first, so that the observer's seat has a pointer and a
        // keyboard to give it.
        renewInjector();
        ASSERT_TRUE(sink_->isConnected());
        observer_ = std::make_unique<WaylandObserver>(testWaylandDisplay());
        // The first fence drains whatever the observer saw while it bound to the seat. Its arrival
        // shows the new devices deliver before any test begins.
        auto settled = fence();
        ASSERT_TRUE(arrived(settled));
    }

    // injector_ stays null when SetUp stopped before renewInjector, so TearDown checks it first.
    void TearDown() override {
        // A failed test must not leave a button or a modifier down for the next one.
        if (injector_) injector_->releaseAll();
    }

    // The new devices appear before the old ones go, so the seat never loses its pointer.
    void renewInjector() {
        // The old injector releases what it holds while its devices still exist, so nothing stays
        // pressed on a device that is about to go.
        if (injector_) injector_->releaseAll();
        auto sink = std::make_shared<WlrVirtualInputSink>(testWaylandDisplay());
        injector_ = std::make_unique<EventPostingInjector>(sink);
        // The assignment to injector_ has already destroyed the old injector. Moving into sink_
        // now drops the last reference to the old sink, after the new devices exist.
        sink_ = std::move(sink);
    }

    // Moves the pointer somewhere new and collects what the observer receives until it
    // arrives there: everything posted before has then been delivered. The arrival itself
    // is left out; nothing at all means it never came.
    std::vector<std::string> fence() {
        // Alternates between 700 and 701, so each fence is a real move away from the previous one.
        // From the initial 0 the first fence goes to 700, then 701, then 700 again.
        fenceX_ = fenceX_ == 700 ? 701 : 700;
        injector_->move({fenceX_, 500});
        return observer_->eventsUntil(arrivesAt(fenceX_, 500));
    }

    // Strips the arrival event that ends a fence and reports whether it came at all. Tests assert
    // on this, so a fence that never arrived is not read as an empty list of events.
    static bool arrived(std::vector<std::string>& fenced) {
        if (fenced.empty()) return false;
        fenced.pop_back();
        return true;
    }

    // Shared with injector_, so tests can ask the sink about its connection directly.
    std::shared_ptr<WlrVirtualInputSink> sink_;
    std::unique_ptr<EventPostingInjector> injector_;
    std::unique_ptr<WaylandObserver> observer_;
    // x of the last fence; 0 before the first one.
    double fenceX_ = 0;
};

// Each case posts a layout point and waits for the pointer to show at the expected place. Points
// outside every output are expected at the nearest point the layout has.
TEST_F(WlrVirtualInputSinkTest, PointsLandOnTheirOutputAtTheirLogicalPixel) {
    // HEADLESS-1 is 1920x1080 at 0,0; HEADLESS-2 is 1920x1080 pixels at scale 2, so 960x540
    // logical pixels at 1920,0. In order, so that every case moves the pointer.
    const struct {
        const char* name;
        Point posted;
        Point arrives;
    } cases[] = {
        {"first output", {100, 100}, {100, 100}},
        {"last pixel of the scaled output", {2879, 539}, {2879, 539}},
        {"last pixel of the first output", {1919, 1079}, {1919, 1079}},
        {"first pixel of the scaled output", {1920, 0}, {1920, 0}},
        {"a fraction of a logical pixel", {2400.5, 300.25}, {2400.5, 300.25}},
        {"below the scaled output: its nearest edge", {2400, 800}, {2400, 539}},
        {"before the layout: its corner", {-50, -50}, {0, 0}},
        {"beyond the layout: the nearest corner", {5000, 5000}, {2879, 539}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector_->move(c.posted);
        // An empty result means the pointer never reached the expected point while the observer
        // waited.
        EXPECT_FALSE(observer_->eventsUntil(arrivesAt(c.arrives.x, c.arrives.y)).empty());
    }
}

// Each case from edgePushes gives a point pushed beyond the rectangle and the pixel where the
// pointer should stop.
TEST_F(WlrVirtualInputSinkTest, PushingToTheEdgesOfTheLeftOutputStaysOnIt) {
    // HEADLESS-1, with HEADLESS-2 to its right.
    for (const auto& c : test::edgePushes({0, 0, 1920, 1080})) {
        SCOPED_TRACE(c.name);
        // A fence before each push puts the pointer at a known spot and empties the queue. The
        // push is then a real move, and its arrival is not confused with the previous case's.
        auto settled = fence();
        ASSERT_TRUE(arrived(settled));
        injector_->move(c.pushed);
        // Anywhere within that pixel: wlroots keeps fractions of one.
        constexpr double half = 0.4995;
        // The target is the pixel's centre, with half as the allowed distance. For a pixel at x
        // 1919, anything from 1919.0005 to 1919.9990 matches.
        EXPECT_FALSE(observer_->eventsUntil(arrivesAt(c.arrives.x + half, c.arrives.y + half, half)).empty());
    }
}

// Pressing at 100,100 first moves the pointer there, so a motion comes before the press. The
// release at 200,140 brings no motion, because the pointer is already there.
TEST_F(WlrVirtualInputSinkTest, ADragIsAPressMotionsAndAReleaseWhereTheyWereGiven) {
    injector_->button(MouseButton::left, ButtonAction::down, 1, {100, 100});
    injector_->move({150, 120});
    injector_->move({200, 140});
    injector_->button(MouseButton::left, ButtonAction::up, 1, {200, 140});
    auto events = fence();
    ASSERT_TRUE(arrived(events));
    // Compared after filtering to motion, press and release. The fence's own arrival has already
    // been stripped by arrived.
    EXPECT_EQ(
        only(events, {"motion", "press", "release"}),
        (std::vector<std::string>{"motion 100,100", "press left", "motion 150,120", "motion 200,140", "release left"}));
}

// The fence after each press and release keeps one button's events out of the next button's case.
TEST_F(WlrVirtualInputSinkTest, EachButtonGoesByItsLinuxCode) {
    for (const auto button : {MouseButton::left, MouseButton::middle, MouseButton::right}) {
        SCOPED_TRACE(static_cast<int>(button));
        injector_->button(button, ButtonAction::down, 1, {300, 300});
        injector_->button(button, ButtonAction::up, 1, {300, 300});
        auto events = fence();
        ASSERT_TRUE(arrived(events));
        const std::string name = button == MouseButton::left     ? "left"
                                 : button == MouseButton::middle ? "middle"
                                                                 : "right";
        EXPECT_EQ(only(events, {"press", "release"}), (std::vector<std::string>{"press " + name, "release " + name}));
    }
}

TEST_F(WlrVirtualInputSinkTest, ScrolledPixelsGoAsAxisValuesWithAStepAtEachWholeClick) {
    // The scrolled pixels are positive up and left, and they arrive as negated axis values. A
    // discrete step goes out, before the axis value, each time the pixels gathered on one axis
    // reach a whole click, which these cases put at 53. For example, 30 then 30 make 60, so the
    // second scroll carries the step; 106 down gives two steps; 30, -30, 30 never pass 30.
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> scrolls; // (x, y) pixels, positive up and left
        std::vector<std::string> events;
        // When set, releaseAll runs right after the first scroll. The second 30 then starts again
        // from nothing and gives no step.
        bool releasedAfterFirst = false;
    } cases[] = {
        {"one click up", {{0, 53}}, {"discrete vertical -1", "axis vertical -53"}},
        {"parts of a click go as pixels until they make one",
         {{0, 30}, {0, 30}},
         {"axis vertical -30", "discrete vertical -1", "axis vertical -30"}},
        {"left and right",
         {{53, 0}, {-53, 0}},
         {"discrete horizontal -1", "axis horizontal -53", "discrete horizontal 1", "axis horizontal 53"}},
        {"both wheels at once",
         {{53, -106}},
         {"discrete vertical 2", "axis vertical 106", "discrete horizontal -1", "axis horizontal -53"}},
        {"opposite parts cancel",
         {{0, 30}, {0, -30}, {0, 30}},
         {"axis vertical -30", "axis vertical 30", "axis vertical -30"}},
        {"releasing everything forgets a part", {{0, 30}, {0, 30}}, {"axis vertical -30", "axis vertical -30"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh injector for each case, so no partial click left over from the previous case
        // carries into this one.
        renewInjector();
        // Away from the pointer: the wheel turns where the tablet scrolled.
        for (std::size_t i = 0; i < c.scrolls.size(); ++i) {
            injector_->scroll(c.scrolls[i].first, c.scrolls[i].second, {400, 300});
            if (i == 0 && c.releasedAfterFirst) injector_->releaseAll();
        }
        auto events = fence();
        ASSERT_TRUE(arrived(events));
        // The first motion, axis or discrete event must be the move to 400,300. The pointer
        // therefore reaches the scroll position before any wheel event.
        const auto turned = only(events, {"motion", "axis", "discrete"});
        ASSERT_FALSE(turned.empty());
        EXPECT_EQ(turned.front(), "motion 400,300");
        EXPECT_EQ(only(events, {"axis", "discrete"}), c.events);
    }
}

// Each key's press must report its own modifier, and its release must report none. Option maps to
// Mod1 and command to Mod4.
TEST_F(WlrVirtualInputSinkTest, EachModifierKeySetsItsModifierUntilReleased) {
    const struct {
        ModifierKey key;
        const char* modifier;
    } cases[] = {{ModifierKey::shift, "Shift"},
                 {ModifierKey::control, "Control"},
                 {ModifierKey::option, "Mod1"},
                 {ModifierKey::command, "Mod4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        injector_->modifier(c.key, ButtonAction::down);
        injector_->modifier(c.key, ButtonAction::up);
        auto events = fence();
        ASSERT_TRUE(arrived(events));
        EXPECT_EQ(only(events, {"modifiers"}),
                  (std::vector<std::string>{std::string("modifiers ") + c.modifier, "modifiers none"}));
    }
}

// Modifiers accumulate, so shift and then command report Shift and then Shift+Mod4. Both buttons
// are held before releaseAll.
TEST_F(WlrVirtualInputSinkTest, ReleaseAllLeavesNoButtonAndNoModifierHeld) {
    injector_->modifier(ModifierKey::shift, ButtonAction::down);
    injector_->modifier(ModifierKey::command, ButtonAction::down);
    injector_->button(MouseButton::left, ButtonAction::down, 1, {300, 300});
    injector_->button(MouseButton::right, ButtonAction::down, 1, {300, 300});
    auto held = fence();
    ASSERT_TRUE(arrived(held));
    EXPECT_EQ(only(held, {"press", "modifiers"}),
              (std::vector<std::string>{"modifiers Shift", "modifiers Shift+Mod4", "press left", "press right"}));

    injector_->releaseAll();
    auto released = fence();
    ASSERT_TRUE(arrived(released));
    auto buttons = only(released, {"press", "release"});
    // Sorted, because the test does not fix the order in which releaseAll releases buttons.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"release left", "release right"}));
    const auto modifiers = only(released, {"modifiers"});
    ASSERT_FALSE(modifiers.empty());
    // Only the final modifier state is checked; releaseAll may report intermediate states on the
    // way to none.
    EXPECT_EQ(modifiers.back(), "modifiers none");
}

// Against a socket path that does not exist, the check reports neither right and the sink starts
// unconnected. Posting through the injector must still return normally, and reconnect keeps
// failing.
TEST(WlrVirtualInputSink, WithoutACompositorItStartsNotConnectedPostsNothingAndHasNoRights) {
    EXPECT_EQ(checkWaylandInputPermissions("/nonexistent/wayland-0"), (InputPermissions{false, false}));
    auto sink = std::make_shared<WlrVirtualInputSink>("/nonexistent/wayland-0");
    EXPECT_FALSE(sink->isConnected());
    EventPostingInjector injector(sink);
    injector.move({10, 10});
    injector.button(MouseButton::left, ButtonAction::down, 1, {10, 10});
    injector.releaseAll();
    EXPECT_FALSE(sink->reconnect());
}

// Shift and the left button are held before the compositor stops. releaseAll then meets the closed
// connection with state to release.
TEST(WlrVirtualInputSink, ALostCompositorStopsPostingAndTheRightsAndANewOneIsPickedUpByReconnect) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    PrivateCompositor compositor;
    ASSERT_TRUE(compositor.start());
    EXPECT_EQ(checkWaylandInputPermissions(compositor.socket()), (InputPermissions{true, true}));
    auto sink = std::make_shared<WlrVirtualInputSink>(compositor.socket());
    ASSERT_TRUE(sink->isConnected());
    EventPostingInjector injector(sink);
    injector.modifier(ModifierKey::shift, ButtonAction::down);
    injector.button(MouseButton::left, ButtonAction::down, 1, {100, 100});

    compositor.stop();
    // Every kind of event meets the closed connection; the process carries on.
    injector.move({200, 200});
    injector.scroll(0, 60, {200, 200});
    injector.releaseAll();
    EXPECT_FALSE(sink->isConnected());
    EXPECT_FALSE(sink->reconnect());
    // With the compositor stopped, its socket grants neither right.
    EXPECT_EQ(checkWaylandInputPermissions(compositor.socket()), (InputPermissions{false, false}));

    ASSERT_TRUE(compositor.start());
    // reconnect succeeds against the restarted compositor on the same socket. The observer
    // connects only after that.
    ASSERT_TRUE(sink->reconnect());
    WaylandObserver observer(compositor.socket());
    injector.move({2500, 100});
    EXPECT_FALSE(observer.eventsUntil(arrivesAt(2500, 100)).empty());
}

// Pausing the compositor stops it reading. 100000 moves, with x cycling through 100 to 599,
// overfill the socket, yet each post must return and the sink must stay connected.
TEST(WlrVirtualInputSink, AStalledCompositorNeverBlocksPostingAndGetsPressesAfterDroppedMotion) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    PrivateCompositor compositor;
    ASSERT_TRUE(compositor.start());
    auto sink = std::make_shared<WlrVirtualInputSink>(compositor.socket());
    EventPostingInjector injector(sink);
    WaylandObserver observer(compositor.socket());

    compositor.pause();
    // Far more than the socket holds: posting would block, or overflow the connection.
    for (int i = 0; i < 100000; ++i) injector.move({double(100 + i % 500), 300});
    // The press and release come after the flood. Motion may be dropped, but these two must still
    // reach the compositor.
    injector.button(MouseButton::left, ButtonAction::down, 1, {50, 60});
    injector.button(MouseButton::left, ButtonAction::up, 1, {50, 60});
    EXPECT_TRUE(sink->isConnected());
    compositor.resume();

    // What waited goes out with the next event the compositor can take.
    std::vector<std::string> events;
    // Each try moves to a new x, from 900 up to 999, and waits 100 ms for the observer. The loop
    // stops at the first move that arrives.
    for (double x = 900; events.empty() && x < 1000; ++x) {
        injector.move({x, 700});
        events = observer.eventsUntil(arrivesAt(x, 700), std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(events.empty());
    // Of everything delivered up to that arrival, exactly one left press and one left release must
    // appear, in that order.
    EXPECT_EQ(only(events, {"press", "release"}), (std::vector<std::string>{"press left", "release left"}));
}

} // namespace
} // namespace quillsway
