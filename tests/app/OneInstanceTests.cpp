#include "ChildProcess.hpp"
#include "pairing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// Started again in a terminal while it runs in another, the app says where the running one
// is and is done; without the running one's answer it says only that one runs.
TEST(OneInstance, ASecondStartInTheTerminalSaysWhereTheRunningOneIs) {
    TemporaryFolder home;
    std::filesystem::create_directories(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    const auto terminal = [&](bool withRuntime) {
        ChildProcess::Terminal terminal{{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                         "XDG_DATA_HOME=" + (home.path() / "data").string()}};
        if (withRuntime) terminal.environment.push_back("XDG_RUNTIME_DIR=" + (home.path() / "runtime").string());
        return terminal;
    };
    ChildProcess first({QUILLSWAY_COMPUTER, "--headless"}, terminal(true));
    ASSERT_TRUE(first.waitForOutput("status: ")) << first.output();

    const struct {
        bool withRuntime;
        std::string says;
        int status;
    } rows[] = {
        {true, "Quillsway Computer already runs in the terminal /dev/pts/", 0},
        {false, "Quillsway Computer is already running for this user (process ", 3},
    };
    for (const auto& row : rows) {
        ChildProcess second({QUILLSWAY_COMPUTER, "--headless"}, terminal(row.withRuntime));
        const auto printed = second.readAll(30s);
        EXPECT_EQ(second.wait(), row.status) << printed;
        EXPECT_NE(printed.find(row.says), std::string::npos) << printed;
    }

    first.signal(SIGTERM);
    first.readAll(30s);
    EXPECT_EQ(first.wait(), 0);
    // The running one's door goes with it.
    EXPECT_TRUE(std::filesystem::is_empty(home.path() / "runtime" / "quillsway"));
}

} // namespace
} // namespace quillsway::test
