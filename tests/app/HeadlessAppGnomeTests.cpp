#include "CompositorEndToEnd.hpp"
#include "GnomeConsent.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// On GNOME the person allows remote interaction in the portal's dialog; the app then reaches
// native windows through the portal's session.
TEST(HeadlessApp, PairsDrivesTheGnomePointerThroughThePortalAndStopsCleanly) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    auto consent = answerDialog("allow");
    pairDriveAndStopOnCompositor(testGnomeDisplay(), gnomeSession(), grantedText);
    EXPECT_TRUE(answered(consent)) << consent.output();
}

// The test desktop's two monitors differ in scale: 1280x720 at scale 1, left of 960x540 logical
// pixels at scale 2. Through both mapping modes the pointer reaches the left one's first and
// last pixels and stays on it when pushed past its far edges, and reaches the scaled one's
// pixels, half a logical pixel each, up to its last one, where a push past its far edges also
// lands; the three buttons, the wheel and a modifier held on a
// click arrive as sent; the session's end and the emergency stop each release a held button
// and modifier.
TEST(HeadlessApp, DrivesTwoGnomeMonitorsOfDifferentScaleAndReleasesWhatIsHeld) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    auto consent = answerDialog("allow");
    ObservedSteps steps;
    steps.more = [](TabletSession& session, WaylandObserver& observer) {
        const auto sees = [&](const std::function<bool(const std::string&)>& wanted) {
            return session.until([&] { return observer.arrivalOf(wanted, 2ms).has_value(); });
        };
        const auto event = [](std::string text) { return [text](const std::string& seen) { return seen == text; }; };
        ASSERT_EQ(session.displays.size(), 2u);
        const auto [left, right] = std::minmax(session.displays[0], session.displays[1],
                                               [](const auto& a, const auto& b) { return a.frame.x < b.frame.x; });
        ASSERT_EQ(left.frame, (Rect{0, 0, 1280, 720}));
        ASSERT_EQ(right.frame, (Rect{1280, 0, 960, 540}));
        ASSERT_EQ(right.scale, 2);

        const auto at = touchAt;
        const auto by = moveBy;
        constexpr auto absolute = PointerMode::absolute;
        constexpr auto relative = PointerMode::relative;
        const auto version = expectArrivals(
            session, observer, 1,
            {
                {"left, first pixel", left, absolute, at(0, 0), 0, 0},
                {"left, last pixel", left, absolute, at(1, 1), 1279, 719},
                {"left, middle", left, absolute, at(0.5, 0.5), 640, 360},
                {"left, pushed past its far edges", left, absolute, at(1.5, 1.5), 1279, 719},
                {"right, first pixel", right, absolute, at(0, 0), 1280, 0},
                {"right, one pixel in", right, absolute, at(1.0 / 1920, 1.0 / 1080), 1280.5, 0.5},
                {"right, middle", right, absolute, at(0.5, 0.5), 1760, 270},
                {"right, last pixel", right, absolute, at(1, 1), 2239.5, 539.5},
                {"right, middle again", right, absolute, at(0.5, 0.5), 1760, 270},
                {"right, pushed past its far edges", right, absolute, at(1.5, 1.5), 2239.5, 539.5},
                {"left, relative to its first pixel", left, relative, by(-9999, -9999), 0, 0},
                {"left, relative by a step", left, relative, by(640, 360), 640, 360},
                {"left, relative far past its far edges", left, relative, by(9999, 9999), 1279, 719},
                {"right, relative far past its near edges", right, relative, by(-9999, -9999), 1280, 0},
                {"right, relative by a step", right, relative, by(480, 270), 1760, 270},
                {"right, relative far past its far edges", right, relative, by(9999, 9999), 2239.5, 539.5},
                {"left, where the buttons are clicked", left, absolute, at(0.5, 0.5), 640, 360},
            });

        for (const auto& [button, name] : {std::pair{MouseButton::left, "left"}, std::pair{MouseButton::right, "right"},
                                           std::pair{MouseButton::middle, "middle"}}) {
            session.tablet.send(ButtonEvent{button, ButtonAction::down, 1});
            EXPECT_TRUE(sees(event(std::string("press ") + name))) << name;
            session.tablet.send(ButtonEvent{button, ButtonAction::up, 1});
            EXPECT_TRUE(sees(event(std::string("release ") + name))) << name;
        }
        // Positive points scroll up and left, a wheel click for each whole click's points.
        session.tablet.send(ScrollEvent{0, 106, "points"});
        EXPECT_TRUE(sees(event("discrete vertical -1")));
        EXPECT_TRUE(sees(event("discrete vertical -1")));
        session.tablet.send(ScrollEvent{-53, 0, "points"});
        EXPECT_TRUE(sees(event("discrete horizontal 1")));

        session.tablet.send(ModifierEvent{ModifierKey::shift, ButtonAction::down});
        EXPECT_TRUE(sees(event("modifiers Shift")));
        session.tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
        EXPECT_TRUE(sees(event("press left")));
        session.tablet.send(ButtonEvent{MouseButton::left, ButtonAction::up, 1});
        EXPECT_TRUE(sees(event("release left")));
        session.tablet.send(ModifierEvent{ModifierKey::shift, ButtonAction::up});
        EXPECT_TRUE(sees(event("modifiers none")));

        // The tablet ends its session with a button and a modifier held, then starts anew.
        session.tablet.send(ModifierEvent{ModifierKey::control, ButtonAction::down});
        EXPECT_TRUE(sees(event("modifiers Control")));
        session.tablet.send(ButtonEvent{MouseButton::right, ButtonAction::down, 1});
        EXPECT_TRUE(sees(event("press right")));
        session.tablet.send(SessionStop{"user"});
        // The button first, while the key it was pressed with still applies; an event that
        // came out of order would be dropped unseen.
        EXPECT_TRUE(sees(event("release right"))) << session.dump();
        EXPECT_TRUE(sees(event("modifiers none"))) << session.dump();
        session.tablet.send(SessionStart{});
        session.tablet.send(PointerBatch{version, {at(0.25, 0.25)}});
        EXPECT_TRUE(sees(arrivesAt(320, 180))) << session.dump();

        // Held with the left button when the person presses the emergency stop.
        session.tablet.send(ModifierEvent{ModifierKey::control, ButtonAction::down});
        EXPECT_TRUE(sees(event("modifiers Control")));
    };
    steps.ending = Ending::emergencyStop;
    steps.alsoReleased = {"modifiers none"};
    pairDriveAndStopOnCompositor(testGnomeDisplay(), gnomeSession(), grantedText, steps);
    EXPECT_TRUE(answered(consent)) << consent.output();
}

// Refused, the app says so plainly and posts nothing; asked again and allowed, input flows.
TEST(HeadlessApp, SaysWhenGnomeRefusesAndAsksAgain) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    for (const std::string refusal : {"switch-off", "cancel"}) {
        SCOPED_TRACE(refusal);
        TemporaryFolder home;
        std::vector<std::string> variables{"HOME=" + home.path().string(),
                                           "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                           "XDG_DATA_HOME=" + (home.path() / "data").string(), "PATH=/usr/bin:/bin",
                                           "WAYLAND_DISPLAY=" + std::string(testGnomeDisplay())};
        for (const auto& variable : gnomeSession()) variables.push_back(variable);
        auto consent = answerDialog(refusal);
        ChildProcess app({QUILLSWAY_COMPUTER, "--headless"}, ChildProcess::Terminal{variables});
        asio::io_context io;
        const auto dump = [&] { return "the app printed:\n" + app.output(); };
        ASSERT_TRUE(until(
            app, io, [&] { return app.output().find(refusedText) != std::string::npos; }, 60s))
            << dump() << consent.output();
        EXPECT_TRUE(answered(consent)) << consent.output();
        EXPECT_EQ(app.output().find(grantedText), std::string::npos) << dump();

        auto again = answerDialog("allow");
        ASSERT_TRUE(app.write("ask\n"));
        EXPECT_TRUE(until(
            app, io, [&] { return app.output().find(grantedText) != std::string::npos; }, 60s))
            << dump();
        EXPECT_TRUE(answered(again)) << again.output();
        ASSERT_TRUE(app.write("quit\n"));
        ASSERT_TRUE(until(app, io, [&] { return app.ended().has_value(); })) << dump();
    }
}

} // namespace
} // namespace quillsway::test
