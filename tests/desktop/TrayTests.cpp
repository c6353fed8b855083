#include "ChildProcess.hpp"
#include "RequiredService.hpp"
#include "SanitizerOptions.hpp"
#include "pairing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quillsway {
namespace {

using test::ChildProcess;
using namespace std::chrono_literals;

const char* testDisplay() { return std::getenv("QUILLSWAY_TEST_DISPLAY"); }

// What xdotool prints for a command run against the test's X server.
std::string xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", "DISPLAY=" + std::string(testDisplay()), "xdotool"});
    ChildProcess tool(arguments);
    return tool.readAll(5s);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The windows whose name (or class) matches, with where they are on the screen.
std::vector<Geometry> windows(const std::string& how, const std::string& pattern, bool visibleOnly) {
    std::vector<std::string> search{"search"};
    if (visibleOnly) search.push_back("--onlyvisible");
    search.insert(search.end(), {how, pattern});
    std::vector<Geometry> found;
    std::istringstream ids(xdotool(search));
    for (std::string id; ids >> id;) {
        std::map<std::string, int> values;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
        found.push_back({values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]});
    }
    return found;
}

// Each probe starts xdotool processes: a pause between probes leaves the machine to the app
// under test, which on one or two cores would otherwise wait behind them.
template <typename T>
std::optional<T> within(std::chrono::seconds limit, const std::function<std::optional<T>()>& probe) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto value = probe()) return value;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// A tray host on the test's X server, at the top right, one icon high.
constexpr int trayHeight = 24;

TEST(Tray, IconSitsInTheTrayAndItsClickDropsThePanelUnderIt) {
    QUILLSWAY_REQUIRE_SERVICE(testDisplay() != nullptr, "an X server");
    TemporaryFolder home;
    std::filesystem::create_directories(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    const std::string display = "DISPLAY=" + std::string(testDisplay());
    ChildProcess tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", std::to_string(trayHeight)},
                      {{display, "PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(within<bool>(
        10s, [] { return windows("--classname", "^trayer$", false).empty() ? std::nullopt : std::optional(true); }));

    ChildProcess::Terminal terminal{{display, "PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                     "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                     "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string()}};
    for (auto& option : test::sanitizerOptions()) terminal.environment.push_back(std::move(option));
    ChildProcess app({QUILLSWAY_COMPUTER}, terminal);
    // The icon is a small window of the app's inside the tray's strip.
    const auto icon = within<Geometry>(15s, [] {
        for (const auto& window : windows("--classname", "^quillsway-computer$", true)) {
            if (window.height <= trayHeight && window.y < trayHeight) return std::optional(window);
        }
        return std::optional<Geometry>();
    });
    ASSERT_TRUE(icon) << app.readAll(1s);
    // A window the server maps may not have its size yet (width 0 on a loaded machine): the
    // panel counts as shown once two looks a moment apart find it at the same nonempty place.
    const auto panel = [] {
        const auto look = [] {
            const auto found = windows("--name", "^Quillsway$", true);
            return found.empty() || found.front().width == 0 ? std::nullopt : std::optional(found.front());
        };
        const auto first = look();
        if (!first) return first;
        std::this_thread::sleep_for(200ms);
        const auto second = look();
        return second && std::tie(first->x, first->y, first->width, first->height) ==
                             std::tie(second->x, second->y, second->width, second->height)
                   ? second
                   : std::nullopt;
    };
    EXPECT_FALSE(panel());

    const auto clickIcon = [&] {
        xdotool({"mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2),
                 "click", "1"});
    };
    // The icon can be on the screen a moment before the app listens to it: a click that
    // opens nothing is repeated, after long enough that a loaded machine's late answer to
    // the last click is not taken back by the next.
    const auto shown = within<Geometry>(40s, [&] {
        clickIcon();
        return within<Geometry>(6s, panel);
    });
    ASSERT_TRUE(shown) << app.readAll(1s);
    EXPECT_EQ(shown->width, 342);
    EXPECT_GE(shown->y, trayHeight);
    EXPECT_LE(shown->x, icon->x);
    EXPECT_GE(shown->x + shown->width, icon->x + icon->width);

    // A second click puts it away.
    clickIcon();
    EXPECT_TRUE(within<bool>(10s, [&] { return panel() ? std::nullopt : std::optional(true); }));

    // Its output is read to the end, so that it never waits on it while it quits.
    app.signal(SIGTERM);
    app.readAll(30s);
}

} // namespace
} // namespace quillsway
