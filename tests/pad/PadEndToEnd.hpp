#pragma once

#include "ChildProcess.hpp"
#include "pairing/PairingCode.hpp"
#include "pairing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// The whole road as a person takes it, on whichever desktop a test names: the headless app on
// a terminal shows a code, quillsway-pad pairs with that code, the approval is typed at the
// app's prompt, and a script run by quillsway-pad moves the pointer and clicks.
namespace quillsway::test {

using namespace std::chrono_literals;

// Reads what the programs print until `done` holds or the time is up.
inline bool until(std::initializer_list<ChildProcess*> programs, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (auto* program : programs) program->readFor(2ms);
    }
    return true;
}

// The rest of the first complete line of `output` that starts with `start`.
inline std::optional<std::string> lineFrom(const std::string& output, const std::string& start) {
    const auto at = output.find(start);
    const auto end = at == std::string::npos ? at : output.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    auto line = output.substr(at + start.size(), end - at - start.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A desktop the app runs on: what its environment adds, what the app prints once the desktop
// lets it post input (empty where nothing is asked), the check that the pointer was clicked
// at (x, y) of the desktop, and how the watching window keeps up while the script plays.
struct PadDesktop {
    std::vector<std::string> environment;
    std::string granted;
    std::function<void(int x, int y)> expectClickAt;
    std::function<void()> keepUp = [] {};
};

inline void pairAtPromptAndPlayScript(const PadDesktop& desktop) {
    TemporaryFolder home;
    const char* busAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::vector<std::string> environment{"HOME=" + home.path().string(),
                                         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                         "XDG_DATA_HOME=" + (home.path() / "data").string(), "PATH=/usr/bin:/bin",
                                         // The namespace's bus, where its avahi-daemon is.
                                         "DBUS_SYSTEM_BUS_ADDRESS=" + std::string(busAddress ? busAddress : "")};
    environment.insert(environment.end(), desktop.environment.begin(), desktop.environment.end());
    ChildProcess app({QUILLSWAY_COMPUTER, "--headless"}, ChildProcess::Terminal{environment});
    const auto dump = [&] { return "the app printed:\n" + app.output(); };
    if (!desktop.granted.empty()) {
        ASSERT_TRUE(until(
            {&app}, [&] { return app.output().find(desktop.granted) != std::string::npos; }, 60s))
            << dump();
    }
    ASSERT_TRUE(app.write("pair\n"));
    std::optional<std::string> code;
    std::optional<std::string> url;
    ASSERT_TRUE(until({&app}, [&] {
        code = lineFrom(app.output(), "Pairing code: ");
        url = lineFrom(app.output(), "quillsway://pair?");
        return code && url;
    })) << dump();
    const auto payload = PairingCode::Payload::fromURL("quillsway://pair?" + *url);
    ASSERT_TRUE(payload && payload->port && payload->computerID) << *url;

    const ChildProcessOptions pad{{{"XDG_STATE_HOME", (home.path() / "pad").string()}}, {}};
    ChildProcess pair({QUILLSWAY_PAD_PROGRAM, "pair", "127.0.0.1:" + std::to_string(*payload->port), *code}, pad);
    ASSERT_TRUE(until({&app, &pair}, [&] { return app.output().find("[y/N] ") != std::string::npos; })) << dump();
    ASSERT_TRUE(app.write("y\n"));
    std::optional<int> paired;
    ASSERT_TRUE(until({&app, &pair}, [&] { return (paired = pair.ended()).has_value(); })) << dump();
    EXPECT_TRUE(WIFEXITED(*paired) && WEXITSTATUS(*paired) == 0) << pair.readAll();

    auto script = pad;
    script.input = "{\"touch\":\"began\",\"x\":256,\"y\":192}\n"
                   "{\"wait\":20}\n"
                   "{\"touch\":\"moved\",\"x\":512,\"y\":384}\n"
                   "{\"touch\":\"moved\",\"x\":768,\"y\":576}\n"
                   "{\"wait\":20}\n"
                   "{\"touch\":\"ended\",\"x\":768,\"y\":576}\n"
                   "{\"wait\":20}\n"
                   "{\"button\":\"left\",\"action\":\"click\"}\n";
    // Paired, the app listens anew on a port of the system's choice: the tablet finds it by its id.
    ChildProcess run(
        {QUILLSWAY_PAD_PROGRAM, "run", payload->computerID->toString(), "--mode", "absolute", "--script", "-"}, script);
    std::optional<int> ran;
    ASSERT_TRUE(until({&app, &run}, [&] {
        desktop.keepUp();
        return (ran = run.ended()).has_value();
    })) << dump();
    const auto printed = run.readAll();
    EXPECT_TRUE(WIFEXITED(*ran) && WEXITSTATUS(*ran) == 0) << printed << dump();

    // The surface covers the display the tablet mapped: three quarters across and down.
    std::smatch display;
    ASSERT_TRUE(
        std::regex_search(printed, display, std::regex(R"(display: \d+ ".*" (\d+)x(\d+)\+(-?\d+)\+(-?\d+) main)")))
        << printed;
    const int expectedX = std::stoi(display[3]) + std::stoi(display[1]) * 3 / 4;
    const int expectedY = std::stoi(display[4]) + std::stoi(display[2]) * 3 / 4;
    desktop.expectClickAt(expectedX, expectedY);

    // The pairing session and the run ended as the tablet meant them to: nothing failed.
    ASSERT_TRUE(app.write("status\n"));
    EXPECT_TRUE(until({&app}, [&] { return app.output().find("Last session") != std::string::npos; })) << dump();
    EXPECT_EQ(app.output().find("connection_failed"), std::string::npos) << dump();

    ASSERT_TRUE(app.write("quit\n"));
    std::optional<int> quit;
    EXPECT_TRUE(until({&app}, [&] { return (quit = app.ended()).has_value(); })) << dump();
}

} // namespace quillsway::test
