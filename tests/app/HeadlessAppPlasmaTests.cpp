#include "HeadlessAppEndToEnd.hpp"
#include "WaylandObserver.hpp"
#include "wayland/WaylandTestSupport.hpp"

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// On KDE Plasma the app uses the fake input its desktop file grants, and reaches native windows.
TEST(HeadlessApp, PairsDrivesThePlasmaPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    std::vector<std::string> environment{"WAYLAND_DISPLAY=" + std::string(testKdeDisplay())};
    if (const char* x = std::getenv("QUILLSWAY_TEST_DISPLAY")) environment.push_back("DISPLAY=" + std::string(x));
    std::optional<WaylandObserver> observer;
    const auto next = [&](const std::function<bool(const std::string&)>& wanted) {
        return observer->arrivalOf(wanted, 2ms).has_value();
    };
    pairDriveAndStop(environment, [&] {
        observer.emplace(testKdeDisplay());
        return PointerWatch{
            [&](int atX, int atY) { return next(arrivesAt(atX, atY, 1)); },
            [&] { return next([](const std::string& event) { return event == "press left"; }); },
            [&] { return next([](const std::string& event) { return event == "release left"; }); },
        };
    });
}

} // namespace
} // namespace quillsway::test
