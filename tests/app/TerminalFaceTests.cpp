#include "ChildProcess.hpp"
#include "pairing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// The terminal's face is the app's lightest: the desktop face's libraries stay out of it even
// where a display exists, since --headless is asked for.
TEST(TerminalFace, LoadsNoneOfQtsGuiLibraries) {
    TemporaryFolder home;
    ChildProcess app({QUILLSWAY_COMPUTER, "--headless"},
                     ChildProcess::Terminal{{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                             "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                             "XDG_DATA_HOME=" + (home.path() / "data").string(), "DISPLAY=:0"}});
    ASSERT_TRUE(app.waitForOutput("status: ")) << app.output();

    std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    ASSERT_NE(mapped.str().find("libQt6Core"), std::string::npos);
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Qml", "libQt6Quick"}) {
        EXPECT_EQ(mapped.str().find(library), std::string::npos) << library;
    }

    app.signal(SIGTERM);
    app.readAll(30s);
    EXPECT_EQ(app.wait(), 0);
}

} // namespace
} // namespace quillsway::test
