#include "ChildProcess.hpp"
#include "pairing/PairingCode.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "transport/DnsSdTestSupport.hpp"
#include "x11/X11TestSupport.hpp"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// Reads what the programs print until `done` holds or the time is up.
bool until(std::initializer_list<ChildProcess*> programs, const std::function<bool()>& done,
           std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (auto* program : programs) program->readFor(2ms);
    }
    return true;
}

// The rest of the first complete line of `output` that starts with `start`.
std::optional<std::string> lineFrom(const std::string& output, const std::string& start) {
    const auto at = output.find(start);
    const auto end = at == std::string::npos ? at : output.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    auto line = output.substr(at + start.size(), end - at - start.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The whole road as a person takes it: the headless app on a terminal shows a code,
// quillsway-pad pairs with that code, the approval is typed at the app's prompt, and a
// script run by quillsway-pad puts the X pointer where it says.
TEST(PadEndToEnd, PairsAtTheAppsPromptAndItsScriptPutsTheXPointer) {
    QUILLSWAY_REQUIRE_DISPLAY();
    QUILLSWAY_REQUIRE_AVAHI();
    X11Observer x(testDisplay());
    TemporaryFolder home;
    const char* busAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string bus = busAddress != nullptr ? busAddress : "";
    ChildProcess app(
        {QUILLSWAY_COMPUTER, "--headless"},
        ChildProcess::Terminal{{"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                "DISPLAY=" + std::string(testDisplay()), "PATH=/usr/bin:/bin",
                                // The namespace's bus, where its avahi-daemon is.
                                "DBUS_SYSTEM_BUS_ADDRESS=" + bus}});
    const auto dump = [&] { return "the app printed:\n" + app.output(); };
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
                   "{\"touch\":\"ended\",\"x\":768,\"y\":576}\n";
    // Paired, the app listens anew on a port of the system's choice: the tablet finds it by its id.
    ChildProcess run(
        {QUILLSWAY_PAD_PROGRAM, "run", payload->computerID->toString(), "--mode", "absolute", "--script", "-"}, script);
    std::optional<int> ran;
    ASSERT_TRUE(until({&app, &run}, [&] { return (ran = run.ended()).has_value(); })) << dump();
    const auto printed = run.readAll();
    EXPECT_TRUE(WIFEXITED(*ran) && WEXITSTATUS(*ran) == 0) << printed << dump();

    // The surface covers the display the tablet mapped: three quarters across and down.
    std::smatch display;
    ASSERT_TRUE(
        std::regex_search(printed, display, std::regex(R"(display: \d+ ".*" (\d+)x(\d+)\+(-?\d+)\+(-?\d+) main)")))
        << printed;
    const int expectedX = std::stoi(display[3]) + std::stoi(display[1]) * 3 / 4;
    const int expectedY = std::stoi(display[4]) + std::stoi(display[2]) * 3 / 4;
    const auto pointer = x.pointer();
    EXPECT_NEAR(pointer.x, expectedX, 1) << printed;
    EXPECT_NEAR(pointer.y, expectedY, 1) << printed;

    ASSERT_TRUE(app.write("quit\n"));
    std::optional<int> quit;
    EXPECT_TRUE(until({&app}, [&] { return (quit = app.ended()).has_value(); })) << dump();
}

} // namespace
} // namespace quillsway::test
