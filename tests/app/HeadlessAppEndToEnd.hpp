#pragma once

#include "ChildProcess.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The built app driven end to end, as a person starts it and as a tablet pairs and talks to
// it, on whichever display server a test names.
namespace quillsway::test {

// Reads what the app prints and runs the tablet's loop until `done`.
inline bool until(ChildProcess& app, asio::io_context& io, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        app.readFor(std::chrono::milliseconds(2));
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool printed(ChildProcess& app, asio::io_context& io, const std::string& text) {
    return until(app, io, [&] { return app.output().find(text) != std::string::npos; });
}

// What the test sees of the pointer the app drives, each check polled between the app's
// output and the tablet's loop.
struct PointerWatch {
    std::function<bool(int x, int y)> isAt;
    std::function<bool()> leftPressed;
    std::function<bool()> buttonsReleased;
    // Lets the watching window catch up with its display server before input starts: mutter
    // drops the first events over a window that has not answered it for a while. Optional.
    std::function<void()> catchUp = {};
    // At the ending: the button and whatever else the test left held are released. Optional;
    // buttonsReleased where unset.
    std::function<bool()> everythingReleased = {};
};

// A session in the middle of a flow, for the steps a test adds: the tablet's mapping is
// version 1, absolute over the whole main display.
struct TabletSession {
    ChildProcess& app;
    asio::io_context& io;
    TestPeer& tablet;
    const std::vector<DisplayInfo>& displays;

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return test::until(app, io, done, limit);
    }
    std::string dump() const { return "the app printed:\n" + app.output(); }
};

// A tablet pairs as a person pairs it: `pair` at the app's terminal, the code read from the link
// the app prints, `approve`; done once the app has sent the tablet its displays. `wait` runs
// the test's loops until its condition holds.
inline void pairAtTerminal(ChildProcess& app, asio::io_context& io,
                           const std::function<bool(const std::function<bool()>&)>& wait,
                           std::unique_ptr<TestPeer>& tablet) {
    const auto dump = [&] { return "the app printed:\n" + app.output(); };
    ASSERT_TRUE(app.write("pair\n"));
    ASSERT_TRUE(wait([&] {
        const auto start = app.output().find("quillsway://pair?");
        return start != std::string::npos && app.output().find('\n', start) != std::string::npos;
    })) << dump();
    const auto start = app.output().find("quillsway://pair?");
    auto url = app.output().substr(start, app.output().find('\n', start) - start);
    if (!url.empty() && url.back() == '\r') url.pop_back();
    const auto payload = PairingCode::Payload::fromURL(url);
    ASSERT_TRUE(payload && payload->port) << url;

    tablet = std::make_unique<TestPeer>(
        io, *ConnectionFactory::endpoint("127.0.0.1", *payload->port),
        SecureTransport::PSK{std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(payload->code)});
    tablet->send(ServerHarness::hello(newTabletID, "Test Pad"));
    tablet->send(PairRequest{newTabletID, "Test Pad"});
    ASSERT_TRUE(wait([&] { return app.output().find("Pair \u201CTest Pad\u201D? [y/N] ") != std::string::npos; }))
        << dump();
    ASSERT_TRUE(app.write("approve\n"));
    ASSERT_TRUE(wait([&] { return tablet->has<DisplayList>(); })) << dump();
}

// How the flow ends with the left button held: the app told to quit by SIGTERM, or the
// person's emergency stop and then `quit`.
enum class Ending { terminate, emergencyStop };

// A tablet pairs with the app the way a person does it, runs a session, moves and clicks
// the pointer, then does what `more` adds; the ending then leaves nothing held and the app
// exits cleanly. `environment` names the display server; `watch` is made once the app runs,
// since its input may be what gives the server a pointer. Where the desktop grants input in
// a dialog, the tablet pairs once the app has printed `granted`.
inline void pairDriveAndStop(const std::vector<std::string>& environment,
                             const std::function<PointerWatch()>& watchOnceRunning, const std::string& granted = {},
                             const std::function<void(TabletSession&)>& more = {}, Ending ending = Ending::terminate) {
    TemporaryFolder home;
    asio::io_context io;
    // As a person starts it at a terminal of a desktop, asking for the terminal face, with a
    // home of its own.
    std::vector<std::string> variables{"HOME=" + home.path().string(),
                                       "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                       "XDG_DATA_HOME=" + (home.path() / "data").string(), "PATH=/usr/bin:/bin"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    ChildProcess app({QUILLSWAY_COMPUTER, "--headless"}, ChildProcess::Terminal{variables});
    ASSERT_TRUE(app.started());
    const auto dump = [&] { return "the app printed:\n" + app.output(); };

    // A sanitizer build on a loaded machine takes long to start; only a failure waits the whole bound.
    ASSERT_TRUE(until(
        app, io, [&] { return app.output().find("status: Waiting for tablet") != std::string::npos; },
        std::chrono::seconds(60)))
        << dump();
    const auto watch = watchOnceRunning();
    // Until input starts the watching window keeps answering its display server.
    const auto awaiting = [&](const std::function<bool()>& done) {
        return [&watch, done] {
            if (watch.catchUp) watch.catchUp();
            return done();
        };
    };
    if (!granted.empty()) {
        ASSERT_TRUE(until(app, io, awaiting([&] { return app.output().find(granted) != std::string::npos; }),
                          std::chrono::seconds(60)))
            << dump();
    }
    std::unique_ptr<TestPeer> paired;
    ASSERT_NO_FATAL_FAILURE(pairAtTerminal(
        app, io, [&](const std::function<bool()>& done) { return until(app, io, awaiting(done)); }, paired));
    auto& tablet = *paired;
    const auto displays = tablet.all<DisplayList>().back().displays;
    ASSERT_FALSE(displays.empty());
    const auto main = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
    ASSERT_NE(main, displays.end());
    const auto& display = *main;

    // Pings as a tablet does: on a loaded machine the pauses between the steps below must not
    // look like a silent tablet to the app's watchdog.
    asio::steady_timer heartbeat(io);
    std::uint64_t pings = 0;
    std::function<void()> beat = [&] {
        tablet.send(Ping{++pings});
        heartbeat.expires_after(std::chrono::milliseconds(500));
        heartbeat.async_wait([&](const asio::error_code& error) {
            if (!error) beat();
        });
    };
    beat();

    tablet.send(MappingConfig{1, PointerMode::absolute, display.id, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0});
    tablet.send(SessionStart{});
    ASSERT_TRUE(
        until(app, io, awaiting([&] { return app.output().find("status: Receiving input") != std::string::npos; })))
        << dump();

    // A headless compositor may give its seat a pointer only with the first event the app
    // posts; a window that binds it then is told of later motion alone, and its first enter
    // may name a point the pointer has already left. So the pointer goes back and forth until
    // the watch sees it where it was sent; every check comes after.
    const auto seenWhereSent = [&] {
        for (int round = 0; round < 60; ++round) {
            const double at = round % 2 == 0 ? 0.75 : 0.625;
            tablet.send(PointerBatch{1, {sample(ContactPhase::began, at, at)}});
            const int x = static_cast<int>(display.frame.x + display.frame.width * at);
            const int y = static_cast<int>(display.frame.y + display.frame.height * at);
            if (until(
                    app, io, [&] { return watch.isAt(x, y); }, std::chrono::milliseconds(500)))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(seenWhereSent()) << dump();

    tablet.send(PointerBatch{1, {sample(ContactPhase::began, 0.25, 0.5), sample(ContactPhase::moved, 0.5, 0.25)}});
    const int expectedX = static_cast<int>(display.frame.x + display.frame.width / 2);
    const int expectedY = static_cast<int>(display.frame.y + display.frame.height / 4);
    EXPECT_TRUE(until(app, io, [&] { return watch.isAt(expectedX, expectedY); })) << dump();
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    EXPECT_TRUE(until(app, io, watch.leftPressed));
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::up, 1});
    EXPECT_TRUE(until(app, io, watch.buttonsReleased));

    if (more) {
        TabletSession session{app, io, tablet, displays};
        more(session);
        if (::testing::Test::HasFatalFailure()) return;
    }

    // Held at the moment the app is told to stop.
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    ASSERT_TRUE(until(app, io, watch.leftPressed));
    const auto& released = watch.everythingReleased ? watch.everythingReleased : watch.buttonsReleased;
    if (ending == Ending::emergencyStop) {
        ASSERT_TRUE(app.write("stop\n"));
        EXPECT_TRUE(until(app, io, released)) << dump();
        EXPECT_TRUE(until(app, io, [&] { return tablet.has<SessionStop>() || tablet.closed(); }));
        ASSERT_TRUE(app.write("quit\n"));
    } else {
        app.signal(SIGTERM);
    }
    std::optional<int> status;
    ASSERT_TRUE(until(app, io, [&] { return (status = app.ended()).has_value(); })) << dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << dump();
    if (ending == Ending::terminate) {
        EXPECT_TRUE(until(app, io, released));
        EXPECT_TRUE(until(app, io, [&] { return tablet.has<SessionStop>() || tablet.closed(); }));
    }
}

} // namespace quillsway::test
