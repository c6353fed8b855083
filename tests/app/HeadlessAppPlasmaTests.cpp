#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// On KDE Plasma the app uses the fake input its desktop file grants, and reaches native windows.
// The test desktop's outputs differ in scale: 640x360 logical pixels at scale 2, left of
// 1280x720 at scale 1. Through both mapping modes the pointer reaches the first and last
// logical pixel of each, and stays on the left one when pushed past its far edges (KWin places
// it on whole logical pixels only, so on the scaled output it reaches every second pixel along
// each side). A modifier holds on a click, the wheel turns as told, and the session's end
// releases a held button and modifier.
TEST(HeadlessApp, DrivesTwoPlasmaOutputsOfDifferentScaleAndReleasesWhatIsHeld) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    ObservedSteps steps;
    steps.more = [](TabletSession& session, WaylandObserver& observer) {
        ASSERT_EQ(session.displays.size(), 2u);
        const auto [left, right] = std::minmax(session.displays[0], session.displays[1],
                                               [](const auto& a, const auto& b) { return a.frame.x < b.frame.x; });
        ASSERT_EQ(left.frame, (Rect{0, 0, 640, 360}));
        ASSERT_EQ(left.scale, 2);
        ASSERT_EQ(right.frame, (Rect{640, 0, 1280, 720}));
        constexpr auto absolute = PointerMode::absolute;
        constexpr auto relative = PointerMode::relative;
        const auto version = expectArrivals(
            session, observer, 1,
            {
                {"left, first pixel", left, absolute, touchAt(0, 0), 0, 0},
                {"left, last pixel", left, absolute, touchAt(1, 1), 639, 359},
                {"left, middle", left, absolute, touchAt(0.5, 0.5), 320, 180},
                {"left, pushed past its far edges", left, absolute, touchAt(1.5, 1.5), 639, 359},
                {"right, first pixel", right, absolute, touchAt(0, 0), 640, 0},
                {"right, last pixel", right, absolute, touchAt(1, 1), 1919, 719},
                {"left, relative to its first pixel", left, relative, moveBy(-9999, -9999), 0, 0},
                {"left, relative by a step", left, relative, moveBy(320, 180), 320, 180},
                {"left, relative far past its far edges", left, relative, moveBy(9999, 9999), 639, 359},
                {"right, relative far past its near edges", right, relative, moveBy(-9999, -9999), 640, 0},
                {"right, relative far past its far edges", right, relative, moveBy(9999, 9999), 1919, 719},
                {"left, where the buttons are clicked", left, absolute, touchAt(0.5, 0.5), 320, 180},
            });

        const auto sees = [&](const std::function<bool(const std::string&)>& wanted) {
            return session.until([&] { return observer.arrivalOf(wanted, 2ms).has_value(); });
        };
        const auto event = [](std::string text) { return [text](const std::string& seen) { return seen == text; }; };
        // Shift held on a click of the middle button; positive points scroll up.
        session.tablet.send(ModifierEvent{ModifierKey::shift, ButtonAction::down});
        EXPECT_TRUE(sees(event("modifiers Shift")));
        session.tablet.send(ButtonEvent{MouseButton::middle, ButtonAction::down, 1});
        EXPECT_TRUE(sees(event("press middle")));
        session.tablet.send(ButtonEvent{MouseButton::middle, ButtonAction::up, 1});
        EXPECT_TRUE(sees(event("release middle")));
        session.tablet.send(ModifierEvent{ModifierKey::shift, ButtonAction::up});
        EXPECT_TRUE(sees(event("modifiers none")));
        session.tablet.send(ScrollEvent{0, 53, "points"});
        EXPECT_TRUE(sees(event("axis vertical -53")));

        // The tablet ends its session with a button and a modifier held, then starts anew.
        session.tablet.send(ModifierEvent{ModifierKey::control, ButtonAction::down});
        EXPECT_TRUE(sees(event("modifiers Control")));
        session.tablet.send(ButtonEvent{MouseButton::right, ButtonAction::down, 1});
        EXPECT_TRUE(sees(event("press right")));
        session.tablet.send(SessionStop{"user"});
        std::vector<std::string> released{"release right", "modifiers none"};
        EXPECT_TRUE(sees([&](const std::string& seen) {
            std::erase(released, seen);
            return released.empty();
        })) << session.dump();
        session.tablet.send(SessionStart{});
        session.tablet.send(PointerBatch{version, {touchAt(0.25, 0.25)}});
        EXPECT_TRUE(sees(arrivesAt(160, 90))) << session.dump();
    };
    pairDriveAndStopOnCompositor(testKdeDisplay(), {}, {}, steps);
}

// Started at login before its compositor, the app waits for one it cannot tell yet; the one that
// comes is Plasma, and the app chooses again and reaches its native windows through fake input.
TEST(HeadlessApp, ChoosesPlasmasFakeInputWhenItsCompositorComesAfterTheApp) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    TemporaryFolder runtime;
    // The socket appears only once the test links it to the running compositor.
    const auto socket = runtime.path() / "wayland-later";
    std::vector<std::string> environment{"WAYLAND_DISPLAY=" + socket.string()};
    std::optional<WaylandObserver> observer;
    const auto next = [&](const std::function<bool(const std::string&)>& wanted) {
        return observer->arrivalOf(wanted, std::chrono::milliseconds(2)).has_value();
    };
    pairDriveAndStop(
        environment,
        [&] {
            std::filesystem::create_symlink(testKdeDisplay(), socket);
            observer.emplace(testKdeDisplay());
            return PointerWatch{
                [&](int atX, int atY) { return next(arrivesAt(atX, atY, 1)); },
                [&] { return next([](const std::string& event) { return event == "press left"; }); },
                [&] { return next([](const std::string& event) { return event == "release left"; }); },
            };
        },
        "posting through KDE Plasma's fake input");
}

} // namespace
} // namespace quillsway::test
