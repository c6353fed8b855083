#include "backend/ChosenBackend.hpp"

#include "KWinGrant.hpp"
#include "WaylandObserver.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillsway {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> only(const std::vector<std::string>& events, const std::string& kind) {
    std::vector<std::string> kept;
    std::copy_if(events.begin(), events.end(), std::back_inserter(kept),
                 [&](const std::string& event) { return event.rfind(kind, 0) == 0; });
    return kept;
}

// Whenever the backend changes while the tablet holds a button and a modifier, they are let go
// on the sink they were pressed on, and the injector holds nothing for the next one: first when
// the old compositor was never reached (nothing to post, nothing thrown), then from Plasma's fake
// input to its portal, whose session is not asked for here (posting through it is the app's
// end-to-end test).
TEST(ChosenBackend, ReleasesWhatIsHeldOnTheOldSinkAndTheNewOneStartsClean) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications()));
    TemporaryFolder runtime;
    // Not there until the test links it to the running compositor.
    const auto socket = (runtime.path() / "wayland-later").string();
    bool throughPortal = false;
    ChosenBackend backend([&] {
        return throughPortal ? InputBackend::portalSession(socket, "KDE", {}) : InputBackend::choose("", socket);
    });
    const auto injector = backend.injector();
    const auto hold = [&] {
        injector->modifier(ModifierKey::shift, ButtonAction::down);
        injector->button(MouseButton::left, ButtonAction::down, 1, {300, 300});
    };
    EXPECT_THROW(backend.watchDisplays(), std::exception);
    hold();

    std::filesystem::create_symlink(testKdeDisplay(), socket);
    backend.watchDisplays();
    EXPECT_EQ(backend.current().means, "KDE Plasma's fake input");
    EXPECT_EQ(injector->held(), (EventPostingInjector::Held{0, 0}));
    // The fake device comes first, so that the observer's seat has a pointer and a keyboard.
    injector->move({10, 10});
    WaylandObserver observer(testKdeDisplay());
    double fenceX = 0;
    // Everything posted before has arrived once the pointer reaches a new spot.
    const auto fence = [&] {
        fenceX = fenceX == 700 ? 701 : 700;
        injector->move({fenceX, 500});
        return observer.eventsUntil(arrivesAt(fenceX, 500), 10s);
    };
    ASSERT_FALSE(fence().empty());
    hold();
    auto events = fence();
    EXPECT_EQ(only(events, "press"), (std::vector<std::string>{"press left"}));
    EXPECT_NE(std::find(events.begin(), events.end(), "modifiers Shift"), events.end());

    throughPortal = true;
    backend.watchDisplays();
    ASSERT_NE(backend.current().portal, nullptr);
    EXPECT_EQ(injector->held(), (EventPostingInjector::Held{0, 0}));
    events = observer.eventsUntil([](const std::string& event) { return event == "modifiers none"; });
    EXPECT_EQ(only(events, "release"), (std::vector<std::string>{"release left"}));
}

} // namespace
} // namespace quillsway
