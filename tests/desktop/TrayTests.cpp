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

// The X desktop of scripts/test-desktop.sh: openbox, and trayer at the top right.
const char* testDisplay() { return std::getenv("QUILLSWAY_TEST_DESKTOP_DISPLAY"); }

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

// The tray's strip, one icon high.
constexpr int trayHeight = 24;

// A person's home on the test desktop: settings, keys and runtime folders of its own.
class UserHome {
public:
    UserHome() {
        std::filesystem::create_directories(folder.path() / "runtime");
        std::filesystem::permissions(folder.path() / "runtime", std::filesystem::perms::owner_all);
    }

    // As a person starts the app on this desktop.
    ChildProcess::Terminal terminal() const {
        ChildProcess::Terminal terminal;
        for (auto& [name, value] : environment()) terminal.environment.push_back(name + "=" + value);
        for (auto& option : test::sanitizerOptions()) terminal.environment.push_back(std::move(option));
        return terminal;
    }
    // As a service manager starts it: no terminal, standard input at its end.
    test::ChildProcessOptions service() const { return {environment(), {}}; }

    TemporaryFolder folder;

private:
    std::map<std::string, std::string> environment() const {
        return {{"DISPLAY", testDisplay()},
                {"PATH", "/usr/bin:/bin"},
                {"HOME", folder.path().string()},
                {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                {"XDG_DATA_HOME", (folder.path() / "data").string()},
                {"XDG_RUNTIME_DIR", (folder.path() / "runtime").string()}};
    }
};

// The app on the test desktop, with a home of its own, once its icon is in the tray.
class DesktopApp {
public:
    DesktopApp() {
        app.emplace(std::vector<std::string>{QUILLSWAY_COMPUTER}, home.terminal());
        // The icon is a small window of the app's inside the tray's strip. A loaded machine takes
        // long to start the app; only a failure waits the whole bound.
        icon = within<Geometry>(60s, [] {
            for (const auto& window : windows("--classname", "^quillsway-computer$", true)) {
                if (window.height <= trayHeight && window.y < trayHeight) return std::optional(window);
            }
            return std::optional<Geometry>();
        });
    }
    ~DesktopApp() {
        // Its output is read to the end, so that it never waits on it while it quits.
        app->signal(SIGTERM);
        app->readAll(30s);
    }

    // A window the server maps may not have its size yet (width 0 on a loaded machine): the
    // panel counts as shown once two looks a moment apart find it at the same nonempty place.
    static std::optional<Geometry> panel() {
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
    }

    UserHome home;
    std::optional<ChildProcess> app;
    std::optional<Geometry> icon;
};

TEST(Tray, IconSitsInTheTrayAndItsClickDropsThePanelUnderIt) {
    QUILLSWAY_REQUIRE_SERVICE(testDisplay() != nullptr, "the test desktop");
    DesktopApp desktop;
    ASSERT_TRUE(desktop.icon) << desktop.app->readAll(1s);
    const auto& icon = desktop.icon;
    EXPECT_FALSE(DesktopApp::panel());

    const auto clickIcon = [&] {
        xdotool({"mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2),
                 "click", "1"});
    };
    // The icon can be on the screen a moment before the app listens to it: a click that
    // opens nothing is repeated, after long enough that a loaded machine's late answer to
    // the last click is not taken back by the next.
    const auto shown = within<Geometry>(40s, [&] {
        clickIcon();
        return within<Geometry>(6s, DesktopApp::panel);
    });
    ASSERT_TRUE(shown) << desktop.app->readAll(1s);
    EXPECT_EQ(shown->width, 342);
    EXPECT_GE(shown->y, trayHeight);
    EXPECT_LE(shown->x, icon->x);
    EXPECT_GE(shown->x + shown->width, icon->x + icon->width);

    // A second click puts it away.
    clickIcon();
    EXPECT_TRUE(within<bool>(10s, [&] { return DesktopApp::panel() ? std::nullopt : std::optional(true); }));
}

// Started again from the menu while it runs, the app opens the running one's panel and is done.
TEST(Tray, ASecondStartOpensTheRunningOnesPanel) {
    QUILLSWAY_REQUIRE_SERVICE(testDisplay() != nullptr, "the test desktop");
    DesktopApp desktop;
    ASSERT_TRUE(desktop.icon) << desktop.app->readAll(1s);
    EXPECT_FALSE(DesktopApp::panel());

    ChildProcess second({QUILLSWAY_COMPUTER}, desktop.home.terminal());
    const auto printed = second.readAll(30s);
    EXPECT_EQ(second.wait(), 0) << printed;
    EXPECT_NE(printed.find("already runs (process "), std::string::npos) << printed;
    EXPECT_TRUE(within<Geometry>(10s, DesktopApp::panel)) << desktop.app->readAll(1s);
}

// Started from the menu while it runs in a terminal or as a service, the app has no panel to
// open: a dialog and its output say where the running one is, and it is done.
TEST(Tray, ASecondStartFromTheDesktopSaysWhereTheHeadlessOneRuns) {
    QUILLSWAY_REQUIRE_SERVICE(testDisplay() != nullptr, "the test desktop");
    for (const bool inTerminal : {true, false}) {
        SCOPED_TRACE(inTerminal ? "in a terminal" : "as a service");
        UserHome home;
        const std::vector<std::string> headless{QUILLSWAY_COMPUTER, "--headless"};
        std::optional<ChildProcess> first;
        if (inTerminal) {
            first.emplace(headless, home.terminal());
        } else {
            first.emplace(headless, home.service());
        }
        ASSERT_TRUE(first->waitForOutput("status: ")) << first->output();

        ChildProcess second({QUILLSWAY_COMPUTER}, home.terminal());
        // The dialog is the only window by the app's name: the headless one shows none.
        const auto dialog = within<std::string>(30s, [] {
            const auto found = xdotool({"search", "--onlyvisible", "--name", "^Quillsway$"});
            return found.empty() ? std::nullopt : std::optional(found.substr(0, found.find('\n')));
        });
        ASSERT_TRUE(dialog) << second.readAll(1s);
        xdotool({"windowactivate", "--sync", *dialog, "key", "Return"});
        const auto printed = second.readAll(30s);
        EXPECT_EQ(second.wait(), 0) << printed;
        EXPECT_NE(
            printed.find(inTerminal ? "already runs in the terminal /dev/pts/" : "already runs without a terminal"),
            std::string::npos)
            << printed;
        first->signal(SIGTERM);
        first->readAll(30s);
    }
}

} // namespace
} // namespace quillsway
