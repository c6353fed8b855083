#include "HeadlessAppEndToEnd.hpp"
#include "WaylandObserver.hpp"
#include "wayland/WaylandTestSupport.hpp"

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// In a Wayland session the app picks the compositor by itself, even with an X display at
// hand (Xwayland would reach only X programs).
TEST(HeadlessApp, PairsDrivesTheWaylandPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_COMPOSITOR();
    std::vector<std::string> environment{"WAYLAND_DISPLAY=" + std::string(testWaylandDisplay())};
    if (const char* x = std::getenv("QUILLSWAY_TEST_DISPLAY")) environment.push_back("DISPLAY=" + std::string(x));
    std::optional<WaylandObserver> observer;
    // Each check looks for its next event, briefly, so that the loop keeps the tablet going.
    const auto next = [&](const std::function<bool(const std::string&)>& wanted) {
        return observer->arrivalOf(wanted, 2ms).has_value();
    };
    pairDriveAndStop(environment, [&] {
        observer.emplace(testWaylandDisplay());
        return PointerWatch{
            [&](int atX, int atY) { return next(arrivesAt(atX, atY, 1)); },
            [&] { return next([](const std::string& event) { return event == "press left"; }); },
            [&] { return next([](const std::string& event) { return event == "release left"; }); },
        };
    });
}

} // namespace
} // namespace quillsway::test
