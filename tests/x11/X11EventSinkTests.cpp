/*
 * Tests that drive an X server through an EventPostingInjector over an X11EventSink, and check the
 * result through a separate X11Observer on the same test display. Each fixture test gets a fresh
 * observer and injector in SetUp, and TearDown releases whatever the injector still holds. The
 * injector's requests and the observer's view both pass through the server on their own schedule.
 * So the tests either poll the server's state with eventually, or use fence(), whose pointer move
 * marks the point by which everything posted earlier has been delivered.
 */
#include "x11/X11EventSink.hpp"

#include "EdgePush.hpp"
#include "LogCapture.hpp"
#include "X11TestSupport.hpp"

#include "input/EventPostingInjector.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillsway {
namespace {

using test::eventually;
using test::testDisplay;

// Masks the pointer state down to buttons 1 to 5, so that comparisons ignore the modifier bits in
// the same mask.
constexpr unsigned allButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

class X11EventSinkTest : public ::testing::Test {
protected:
    // The observer is built before the first injector, so it already exists when the first event
    // is posted.
    void SetUp() override {
        QUILLSWAY_REQUIRE_DISPLAY();
        observer_ = std::make_unique<X11Observer>(testDisplay());
        renewInjector();
    }

    void TearDown() override {
        // A failed test must not leave a button or a key down for the next one.
        if (injector_) injector_->releaseAll();
    }

    // Releases the old injector's held input before replacing it, so a new injector starts with
    // nothing down. Each injector gets its own new X11EventSink on the test display; the scroll
    // test relies on this to start each case without a leftover wheel remainder.
    void renewInjector() {
        if (injector_) injector_->releaseAll();
        injector_ = std::make_unique<EventPostingInjector>(std::make_shared<X11EventSink>(testDisplay()));
    }

    // Moves the pointer somewhere new and collects what the observer receives until that
    // motion arrives: everything posted before it has then been delivered.
    std::vector<XEvent> fence() {
        const auto now = observer_->pointer();
        // Picking an x that differs from the current one means the awaited motion can only come
        // from this move. For example, a pointer at 700 is sent to 701, and one at 701 is sent to
        // 700.
        const int x = now.x == 700 ? 701 : 700;
        injector_->move({double(x), 500});
        return observer_->eventsUntil([x](const XEvent& event) {
            return event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == 500;
        });
    }

    std::unique_ptr<X11Observer> observer_;
    std::unique_ptr<EventPostingInjector> injector_;
};

// The x starts at 2500 and is incremented before use, so the cases press at 2501, 2502 and 2503.
// Each press therefore also moves the pointer, and the server must report both the spot and
// exactly that one button's mask.
TEST_F(X11EventSinkTest, ButtonsPressWherePointedAndTheServerReportsThePosition) {
    const struct {
        MouseButton button;
        unsigned mask;
    } cases[] = {
        {MouseButton::left, Button1Mask}, {MouseButton::middle, Button2Mask}, {MouseButton::right, Button3Mask}};
    int x = 2500;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.button));
        // Beyond the first 1920 pixels: a point is a root pixel of the whole wide screen.
        const Point spot{double(++x), 1000};
        injector_->button(c.button, ButtonAction::down, 1, spot);
        EXPECT_TRUE(eventually([&] {
            const auto state = observer_->pointer();
            return state.x == x && state.y == 1000 && (state.mask & allButtons) == c.mask;
        }));
        // The injector reports the spot given with the button as its location, without asking the
        // server.
        EXPECT_EQ(injector_->currentLocation(), spot);
        injector_->button(c.button, ButtonAction::up, 1, spot);
        EXPECT_TRUE(eventually([&] { return (observer_->pointer().mask & allButtons) == 0; }));
    }
}

// Each case first returns the pointer to 1000,500 inside the left monitor and waits for it there,
// so every push starts from the same place.
TEST_F(X11EventSinkTest, PushingToTheEdgesOfTheLeftMonitorStaysOnIt) {
    // The test screen is 3840 wide: a left monitor of 1920x1080 has another to its right.
    for (const auto& c : test::edgePushes({0, 0, 1920, 1080})) {
        SCOPED_TRACE(c.name);
        injector_->move({1000, 500});
        ASSERT_TRUE(eventually([&] { return observer_->pointer().x == 1000; }));
        injector_->move(c.pushed);
        EXPECT_TRUE(eventually([&] {
            const auto state = observer_->pointer();
            return state.x == c.arrives.x && state.y == c.arrives.y;
        }));
    }
}

// Each modifier must show up as its left-hand keysym, and its release must leave no key down at
// all.
TEST_F(X11EventSinkTest, ModifierKeysGoDownAndUpByTheirLeftKeys) {
    const struct {
        ModifierKey key;
        KeySym keysym;
    } cases[] = {{ModifierKey::shift, XK_Shift_L},
                 {ModifierKey::option, XK_Alt_L},
                 {ModifierKey::command, XK_Super_L},
                 {ModifierKey::control, XK_Control_L}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        injector_->modifier(c.key, ButtonAction::down);
        EXPECT_TRUE(eventually([&] { return observer_->keyDown(c.keysym); }));
        injector_->modifier(c.key, ButtonAction::up);
        EXPECT_TRUE(eventually([&] { return !observer_->anyKeyDown(); }));
    }
}

// The cases give the mapping: positive y is button 4, negative y is 5, positive x is 6 and
// negative x is 7. When both axes scroll at once, the vertical click comes first. Remainders carry
// over: click+10 gives one click and keeps 10, and a later click-10 adds up to a second click.
TEST_F(X11EventSinkTest, ScrolledPixelsBecomeWheelClicksWithARemainder) {
    constexpr double click = WheelClicks::pixelsPerClick;
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> scrolls; // (x, y) pixels
        std::vector<unsigned> buttons;
        bool releasedAfterFirst = false;
    } cases[] = {
        {"one click up", {{0, click}}, {4}},
        {"two clicks down", {{0, -2 * click}}, {5, 5}},
        {"left and right", {{click, 0}, {-click, 0}}, {6, 7}},
        {"both wheels at once", {{click, click}}, {4, 6}},
        {"parts of a click add up", {{0, 30}, {0, 30}}, {4}},
        {"opposite parts cancel", {{0, 30}, {0, -30}, {0, 30}}, {}},
        {"a part left over counts later", {{0, click + 10}, {0, click - 10}}, {4, 4}},
        {"releasing everything forgets a part", {{0, 30}, {0, 30}}, {}, true},
    };
    // Later checks read the delivered button events, so the test stops at once if the observer
    // cannot watch the screen.
    ASSERT_TRUE(observer_->watchScreen());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new injector per case keeps one case's leftover part of a click out of the next.
        renewInjector();
        // This first fence flushes earlier traffic, so the events collected by the second fence
        // hold only this case's scrolls.
        ASSERT_FALSE(fence().empty());
        // Away from the pointer: the wheel turns where the tablet scrolled.
        for (std::size_t i = 0; i < c.scrolls.size(); ++i) {
            injector_->scroll(c.scrolls[i].first, c.scrolls[i].second, {2500, 800});
            // Releasing after the first 30 pixels drops that part, so the second 30 alone stays
            // under a click and nothing is pressed.
            if (i == 0 && c.releasedAfterFirst) injector_->releaseAll();
        }
        const auto events = fence();
        ASSERT_FALSE(events.empty());
        std::vector<unsigned> pressed;
        std::size_t released = 0;
        for (const auto& event : events) {
            if (event.type == ButtonPress) {
                pressed.push_back(event.xbutton.button);
                EXPECT_EQ(event.xbutton.x_root, 2500);
                EXPECT_EQ(event.xbutton.y_root, 800);
            }
            if (event.type == ButtonRelease) ++released;
        }
        EXPECT_EQ(pressed, c.buttons);
        // Every click must be a press followed by a release, so the release count equals the press
        // count.
        EXPECT_EQ(released, c.buttons.size());
    }
}

// A drag from 100,100 through 150,120 to 200,140 must reach a client as a press, motions carrying
// Button1Mask, and a release, each at its root position.
TEST_F(X11EventSinkTest, ADragReachesAnotherClientAsPressMotionWithTheButtonAndRelease) {
    ASSERT_TRUE(observer_->watchScreen());
    ASSERT_FALSE(fence().empty());
    injector_->button(MouseButton::left, ButtonAction::down, 1, {100, 100});
    injector_->move({150, 120});
    injector_->move({200, 140});
    injector_->button(MouseButton::left, ButtonAction::up, 1, {200, 140});
    // Collection stops at the first release, which is the last event the drag produces.
    const auto events = observer_->eventsUntil([](const XEvent& event) { return event.type == ButtonRelease; });
    std::vector<std::string> seen;
    for (const auto& event : events) {
        const auto at = [](int x, int y) { return " at " + std::to_string(x) + "," + std::to_string(y); };
        if (event.type == MotionNotify) {
            // A motion with button 1 held is recorded as a drag, so the expected list also checks
            // that the button state travels with each motion.
            const bool dragging = (event.xmotion.state & Button1Mask) != 0;
            seen.push_back((dragging ? "drag" : "move") + at(event.xmotion.x_root, event.xmotion.y_root));
        } else if (event.type == ButtonPress || event.type == ButtonRelease) {
            seen.push_back((event.type == ButtonPress ? "press " : "release ") + std::to_string(event.xbutton.button) +
                           at(event.xbutton.x_root, event.xbutton.y_root));
        }
    }
    // A button first puts the pointer where it was given, which the server reports even
    // when the pointer is already there.
    EXPECT_EQ(seen, (std::vector<std::string>{"move at 100,100", "press 1 at 100,100", "drag at 150,120",
                                              "drag at 200,140", "drag at 200,140", "release 1 at 200,140"}));
}

// Holds two modifiers and two buttons, waits until the server shows all four, then requires
// releaseAll to clear every button bit, the Shift, Control, Mod1 and Mod4 bits, and every key.
TEST_F(X11EventSinkTest, ReleaseAllLeavesNothingDown) {
    injector_->modifier(ModifierKey::shift, ButtonAction::down);
    injector_->modifier(ModifierKey::command, ButtonAction::down);
    injector_->button(MouseButton::left, ButtonAction::down, 1, {300, 300});
    injector_->button(MouseButton::right, ButtonAction::down, 1, {300, 300});
    ASSERT_TRUE(eventually([&] {
        return (observer_->pointer().mask & allButtons) == (Button1Mask | Button3Mask) &&
               observer_->keyDown(XK_Shift_L) && observer_->keyDown(XK_Super_L);
    }));
    injector_->releaseAll();
    EXPECT_TRUE(eventually([&] {
        const auto mask = observer_->pointer().mask;
        return (mask & (allButtons | ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) == 0 && !observer_->anyKeyDown();
    }));
}

// A second thread keeps asking for the location while the main thread posts 2000 moves; every
// answer must lie on the 3840x1080 screen. The last move, i=1999, goes to 1999 % 3000 = 1999 and
// 1999 % 1000 = 999, hence the final 1999,999.
TEST_F(X11EventSinkTest, PointerLocationAnswersWhileAnotherThreadPosts) {
    std::atomic<bool> done = false;
    std::thread asker([&] {
        while (!done) {
            const auto location = injector_->currentLocation();
            EXPECT_TRUE(location.x >= 0 && location.x < 3840 && location.y >= 0 && location.y < 1080);
        }
    });
    for (int i = 0; i < 2000; ++i) injector_->move({double(i % 3000), double(i % 1000)});
    done = true;
    asker.join();
    EXPECT_TRUE(eventually([&] {
        const auto state = observer_->pointer();
        return state.x == 1999 && state.y == 999;
    }));
}

// A sink whose display cannot open is not connected and has no pointer location. The injector
// still accepts events, and it tracks the location it was given (10,10). Reconnecting fails, and
// the failure is logged once.
TEST(X11EventSinkOpening, ADisplayThatCannotOpenLeavesTheSinkNotConnectedAndPostingANoOp) {
    LogCapture log;
    auto sink = std::make_shared<X11EventSink>("no display here");
    EXPECT_FALSE(sink->isConnected());
    EXPECT_EQ(sink->pointerLocation(), std::nullopt);
    EventPostingInjector injector(sink);
    injector.button(MouseButton::left, ButtonAction::down, 1, {10, 10});
    injector.releaseAll();
    EXPECT_EQ(injector.currentLocation(), (Point{10, 10}));
    EXPECT_FALSE(sink->reconnect());
    // Said once, not for every event dropped.
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
} // namespace quillsway
