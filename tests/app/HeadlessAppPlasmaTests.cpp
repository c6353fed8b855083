#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <filesystem>

namespace quillsway::test {
namespace {

// On KDE Plasma the app uses the fake input its desktop file grants, and reaches native windows.
TEST(HeadlessApp, PairsDrivesThePlasmaPointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_KDE();
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    pairDriveAndStopOnCompositor(testKdeDisplay());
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
