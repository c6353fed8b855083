#include "wayland/KWinFakeInputSink.hpp"
#include "wayland/WaylandInputPermissions.hpp"

#include "EdgePush.hpp"
#include "WaylandObserver.hpp"
#include "WaylandTestSupport.hpp"
#include "input/EventPostingInjector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quillsway {
namespace {

// scripts/test-kde.sh: two outputs of 1280x720 pixels side by side, the left at scale 2; fake
// input takes the desktop's logical pixels.
constexpr Rect leftOutput{0, 0, 640, 360};
constexpr Rect rightOutput{640, 0, 1280, 720};

class KWinFakeInputSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_KDE();
        ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications()));
        sink_ = std::make_shared<KWinFakeInputSink>(testKdeDisplay());
        ASSERT_TRUE(sink_->isConnected());
        injector_ = std::make_unique<EventPostingInjector>(sink_);
        // The fake device comes first, so that the observer's seat has a pointer and a
        // keyboard to give it.
        injector_->move({10, 10});
        observer_ = std::make_unique<WaylandObserver>(testKdeDisplay());
        auto settled = fence();
        ASSERT_FALSE(settled.empty());
    }

    void TearDown() override {
        // A failed test must not leave a button or a modifier down for the next one.
        if (injector_) injector_->releaseAll();
    }

    // Moves the pointer somewhere new on the left output and collects what the observer
    // receives until it arrives there: everything posted before has then been delivered.
    // Nothing at all means it never came.
    std::vector<std::string> fence() {
        fenceX_ = fenceX_ == 500 ? 501 : 500;
        injector_->move({fenceX_, 300});
        return observer_->eventsUntil(arrivesAt(fenceX_, 300));
    }

    std::shared_ptr<KWinFakeInputSink> sink_;
    std::unique_ptr<EventPostingInjector> injector_;
    std::unique_ptr<WaylandObserver> observer_;
    double fenceX_ = 0;
};

TEST_F(KWinFakeInputSinkTest, PointsLandExactlyAtBothEdgesOfEachOutputInBothModes) {
    const struct {
        const char* name;
        Rect output;
    } outputs[] = {{"left output", leftOutput}, {"right output", rightOutput}};
    for (const auto& o : outputs) {
        // KWin places the pointer on whole pixels.
        for (const auto& c : test::edgePushes(o.output)) {
            SCOPED_TRACE(std::string(o.name) + ", " + c.name);
            ASSERT_FALSE(fence().empty());
            injector_->move(c.pushed);
            EXPECT_FALSE(observer_->eventsUntil(arrivesAt(c.arrives.x, c.arrives.y)).empty());
        }
    }
}

TEST_F(KWinFakeInputSinkTest, EachButtonPressesWhereGivenByItsLinuxCode) {
    const struct {
        MouseButton button;
        const char* name;
    } cases[] = {{MouseButton::left, "left"}, {MouseButton::middle, "middle"}, {MouseButton::right, "right"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector_->button(c.button, ButtonAction::down, 1, {1500, 300});
        injector_->button(c.button, ButtonAction::up, 1, {1500, 300});
        const auto events = fence();
        ASSERT_FALSE(events.empty());
        // From the other output: the pointer enters the surface there.
        EXPECT_EQ(only(events, {"enter", "motion", "press", "release"}).front(), "enter 1500,300");
        EXPECT_EQ(only(events, {"press", "release"}),
                  (std::vector<std::string>{std::string("press ") + c.name, std::string("release ") + c.name}));
    }
}

TEST_F(KWinFakeInputSinkTest, ScrollTurnsWhereGivenUpAndLeftForPositivePixels) {
    const struct {
        const char* name;
        double x, y; // pixels, positive up and left
        std::vector<std::string> events;
    } cases[] = {
        {"up", 0, 53, {"axis vertical -53"}},
        {"down", 0, -20, {"axis vertical 20"}},
        {"left", 30, 0, {"axis horizontal -30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector_->scroll(c.x, c.y, {400, 300});
        const auto events = fence();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(only(events, {"motion", "axis"}).front(), "motion 400,300");
        EXPECT_EQ(only(events, {"axis"}), c.events);
    }
}

TEST_F(KWinFakeInputSinkTest, ModifiersHoldDuringAClickAndEverythingIsReleasedAtTheEnd) {
    injector_->modifier(ModifierKey::shift, ButtonAction::down);
    injector_->modifier(ModifierKey::control, ButtonAction::down);
    injector_->button(MouseButton::left, ButtonAction::down, 1, {300, 300});
    injector_->button(MouseButton::right, ButtonAction::down, 1, {300, 300});
    const auto held = fence();
    ASSERT_FALSE(held.empty());
    // KWin may say the same modifiers twice.
    auto pressed = only(held, {"press", "modifiers"});
    pressed.erase(std::unique(pressed.begin(), pressed.end()), pressed.end());
    EXPECT_EQ(pressed,
              (std::vector<std::string>{"modifiers Shift", "modifiers Shift+Control", "press left", "press right"}));

    injector_->releaseAll();
    const auto released = fence();
    ASSERT_FALSE(released.empty());
    auto buttons = only(released, {"press", "release"});
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"release left", "release right"}));
    const auto modifiers = only(released, {"modifiers"});
    ASSERT_FALSE(modifiers.empty());
    EXPECT_EQ(modifiers.back(), "modifiers none");
}

TEST_F(KWinFakeInputSinkTest, TheGrantIsTheKWinProtocolAlone) {
    EXPECT_EQ(checkWaylandInputPermissions(testKdeDisplay(), WaylandInputProtocol::kwinFakeInput),
              (InputPermissions{true, true}));
    EXPECT_EQ(checkWaylandInputPermissions(testKdeDisplay(), WaylandInputProtocol::wlroots),
              (InputPermissions{true, false}));
}

} // namespace
} // namespace quillsway
