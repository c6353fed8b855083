/*
 * Runs the built app headless as a child process on the test X server, pairs a simulated tablet
 * through the terminal prompt, then reads the X pointer to check that the tablet's motion and left
 * clicks reach it. It also checks that SIGTERM while a button is held makes the app exit with
 * status 0, leaves no button down and ends the tablet's session. `until` alternates reading the
 * app's output with short runs of the asio loop that carries the tablet's connection, so neither
 * side stalls while a condition is polled.
 */
#include "ChildProcess.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "platform/X11TestSupport.hpp"
#include "server/ServerHarness.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// Left, middle and right button bits of the X pointer state; a masked value of zero means none is
// held.
constexpr unsigned buttonMasks = Button1Mask | Button2Mask | Button3Mask;

// Reads what the app prints and runs the tablet's loop until `done`.
bool until(ChildProcess& app, asio::io_context& io, const std::function<bool()>& done,
           std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        app.readFor(2ms);
        // run_for leaves the context stopped once it runs out of work, so without restart every
        // later pass would return at once and the tablet's messages would stop moving.
        io.restart();
        io.run_for(2ms);
    }
    return true;
}

bool printed(ChildProcess& app, asio::io_context& io, const std::string& text) {
    return until(app, io, [&] { return app.output().find(text) != std::string::npos; });
}

// A tablet pairs with the app the way a person does it, runs a session, moves and clicks
// the X pointer; SIGTERM then leaves nothing held and the app exits cleanly.
TEST(HeadlessApp, PairsDrivesThePointerAndStopsCleanly) {
    QUILLSWAY_REQUIRE_DISPLAY();
    X11Observer x(testDisplay());
    TemporaryFolder home;
    asio::io_context io;
    // As a person starts it at a terminal of a desktop, asking for the terminal face, with a
    // home of its own and the test's X server.
    ChildProcess app({QUILLSWAY_COMPUTER, "--headless"},
                     {{"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                       "XDG_DATA_HOME=" + (home.path() / "data").string(), "DISPLAY=" + std::string(testDisplay()),
                       "PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(app.started());
    const auto dump = [&] { return "the app printed:\n" + app.output(); };

    // The app is ready for commands only once it prints its waiting status.
    ASSERT_TRUE(printed(app, io, "status: Waiting for iPad")) << dump();
    ASSERT_TRUE(app.write("pair\n"));
    ASSERT_TRUE(until(app, io, [&] {
        const auto start = app.output().find("quillsway://pair?");
        return start != std::string::npos && app.output().find('\n', start) != std::string::npos;
    })) << dump();
    const auto start = app.output().find("quillsway://pair?");
    auto url = app.output().substr(start, app.output().find('\n', start) - start);
    // A carriage return left before the newline would otherwise become part of the URL handed to
    // fromURL.
    if (!url.empty() && url.back() == '\r') url.pop_back();
    const auto payload = PairingCode::Payload::fromURL(url);
    ASSERT_TRUE(payload && payload->port) << url;

    // The tablet connects with the pairing identity and a key derived from the code carried in the
    // printed link.
    TestPeer tablet(io, *ConnectionFactory::endpoint("127.0.0.1", *payload->port),
                    {std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(payload->code)});
    tablet.send(ServerHarness::hello(newTabletID, "Test Pad"));
    tablet.send(PairRequest{newTabletID, "Test Pad"});
    ASSERT_TRUE(printed(app, io, "Pair \u201CTest Pad\u201D? [y/N] ")) << dump();
    ASSERT_TRUE(app.write("approve\n"));
    ASSERT_TRUE(until(app, io, [&] { return tablet.has<DisplayList>(); })) << dump();
    const auto displays = tablet.all<DisplayList>().back().displays;
    ASSERT_FALSE(displays.empty());
    const auto& display = displays.front();

    // Mapping version 1, absolute over the whole first display; every batch below carries the same
    // version.
    tablet.send(MappingConfig{1, PointerMode::absolute, display.id, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0});
    tablet.send(SessionStart{});
    ASSERT_TRUE(printed(app, io, "status: Receiving input")) << dump();

    // The unit square is stretched over the display frame, so the last sample (0.5, 0.25) on a
    // 1920×1080 frame at 0,0 should put the pointer at 960, 270.
    tablet.send(PointerBatch{1, {sample(ContactPhase::began, 0.25, 0.5), sample(ContactPhase::moved, 0.5, 0.25)}});
    const int expectedX = static_cast<int>(display.frame.x + display.frame.width / 2);
    const int expectedY = static_cast<int>(display.frame.y + display.frame.height / 4);
    EXPECT_TRUE(until(app, io, [&] {
        const auto pointer = x.pointer();
        // One pixel of slack allows for rounding between the mapped position and the integer X
        // coordinates.
        return std::abs(pointer.x - expectedX) <= 1 && std::abs(pointer.y - expectedY) <= 1;
    })) << dump();
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    EXPECT_TRUE(until(app, io, [&] { return (x.pointer().mask & Button1Mask) != 0; }));
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::up, 1});
    EXPECT_TRUE(until(app, io, [&] { return (x.pointer().mask & buttonMasks) == 0; }));

    // Held at the moment the app is told to stop.
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    ASSERT_TRUE(until(app, io, [&] { return (x.pointer().mask & Button1Mask) != 0; }));
    // SIGTERM arrives while the left button is still held.
    app.signal(SIGTERM);
    std::optional<int> status;
    ASSERT_TRUE(until(app, io, [&] { return (status = app.ended()).has_value(); })) << dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << dump();
    // Once the app has exited, no button bit may remain set on the X pointer.
    EXPECT_EQ(x.pointer().mask & buttonMasks, 0u);
    // Either a SessionStop or the closed connection counts as the session having ended.
    EXPECT_TRUE(until(app, io, [&] { return tablet.has<SessionStop>() || tablet.closed(); }));
}

} // namespace
} // namespace quillsway::test
