#include "x11/X11Connection.hpp"

#include "X11TestSupport.hpp"

#include "LogCapture.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillsway {
namespace {

using test::eventually;
using test::testDisplay;

// A send-only connection never reads by itself: what the server sends back is taken at its
// flushes, so a refused request is still logged and nothing piles up unread.
TEST(X11SendOnlyConnection, TheServersErrorsAreTakenAndLoggedAtFlushes) {
    QUILLSWAY_REQUIRE_DISPLAY();
    LogCapture log;
    X11Connection connection(testDisplay(), {}, X11Connection::Use::sendOnly);
    ASSERT_TRUE(connection.isOpen());
    // No client holds this window, so the server answers BadWindow.
    XMapWindow(connection.display(), 0x1fffffff);
    const auto logged = [&] {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.first == Log::Level::debug && line.second == "X11: request failed with error code 3";
        });
    };
    // The error is read along with a later write.
    EXPECT_TRUE(eventually([&] {
        XNoOp(connection.display());
        connection.flush();
        return logged();
    }));
    EXPECT_FALSE(connection.isLost());
}

} // namespace
} // namespace quillsway
