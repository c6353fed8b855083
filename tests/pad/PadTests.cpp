/*
 * Drives the quillsway-pad program as a child process against the computer side of ServerHarness.
 * The tests check pairing, script runs, exit statuses and discovery through the program's output
 * and the server's injector, store and diagnostics. PadTest gives each child HOME and
 * XDG_STATE_HOME in the test's own TemporaryFolder, so keys and state never leak between tests.
 * pad() turns the server's io loop on the test thread while polling the child, so the server side
 * only moves inside those loops. Most tests pair first through pairPad, because a run needs a key
 * the pad stored.
 */
#include "ChildProcess.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "server/ServerHarness.hpp"
#include "transport/DnsSdTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <map>
#include <sstream>

namespace quillsway::test {
namespace {

using S = SessionState;

// exitCode stays -1 unless the child exited normally. A child ended by a signal, or one that never
// ended within the timeout, keeps -1.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

// quillsway-pad as a process against the computer side of ServerHarness, whose loop
// runs on the test thread while the program runs; the program keeps its state in a
// folder of the test's own.
class PadTest : public ::testing::Test {
protected:
    // Puts the program path first in argv. Copies extraEnvironment, then sets HOME and
    // XDG_STATE_HOME, which override any same-named extra entries. input goes to the child along
    // with the environment, so scripts can be read with --script -.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, std::string input = {}) {
        arguments.insert(arguments.begin(), QUILLSWAY_PAD_PROGRAM);
        auto environment = extraEnvironment;
        environment["XDG_STATE_HOME"] = home.path().string();
        environment["HOME"] = home.path().string();
        return std::make_unique<ChildProcess>(std::move(arguments),
                                              ChildProcessOptions{std::move(environment), std::move(input)});
    }

    // Runs the program to its end; `meanwhile` acts as the computer's user would.
    Outcome pad(std::vector<std::string> arguments, std::string input = {},
                const std::function<void(ChildProcess&)>& meanwhile = {}) {
        // The child starts before the loop, so meanwhile can already see it on its first turn.
        auto child = start(std::move(arguments), std::move(input));
        std::optional<int> status;
        EXPECT_TRUE(runUntil(
            server.io,
            [&] {
                if (meanwhile) meanwhile(*child);
                // Reading for 1 ms on each turn keeps draining the child's output while the server
                // loop also gets its turns.
                child->readFor(std::chrono::milliseconds(1));
                // The wait status is recorded once the child has ended, which ends runUntil. After
                // 30 s without an end, the expectation fails and shows the output so far.
                return (status = child->ended()).has_value();
            },
            std::chrono::seconds(30)))
            << child->output();
        // readAll collects what the child wrote after the last poll.
        return {exitCode(status), child->readAll()};
    }

    static int exitCode(const std::optional<int>& status) {
        // WEXITSTATUS only means something when WIFEXITED holds. A child killed by a signal gives
        // -1 rather than a misleading number.
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // A direct host:port target on loopback, which needs no DNS-SD lookup.
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port); }

    // Pairs through `pad pair`, approving on the computer; the tablet's id.
    Uuid pairPad(const std::string& code = pairingCode.grouped()) {
        // The computer must be in pairing mode before the pad asks. Without it the request would
        // not reach awaitingApproval.
        server.coordinator->setPairingModeActive(true);
        const auto result = pad({"pair", address(), code}, {}, [&](ChildProcess&) {
            // Approves as soon as the server reaches awaitingApproval, as the computer's user
            // clicking allow would.
            if (server.state() == S::awaitingApproval) server.coordinator->approvePairing();
        });
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // The pad's success line names the computer, "Desk", with its id.
        EXPECT_NE(result.output.find("paired with Desk (" + computerID.toString() + ")"), std::string::npos)
            << result.output;
        const auto devices = server.store->devices();
        EXPECT_EQ(devices.size(), 1u);
        // An empty store yields a default Uuid so callers can go on. The failed expectation above
        // already marks the test.
        return devices.empty() ? Uuid{} : devices.front().id;
    }

    static std::string lower(std::string text) {
        // The cast to unsigned char comes first, because std::tolower on a negative char is
        // undefined.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // Holds the pad's state and keys for this test only. start points HOME and XDG_STATE_HOME
    // here.
    TemporaryFolder home;
    ServerHarness server;
    // Added to every child's environment by start. A test sets entries before the runs that need
    // them.
    std::map<std::string, std::string> extraEnvironment;
};

TEST_F(PadTest, PairedPadPlaysAScriptWhoseInputReachesTheInjectorAndIsReleasedAtTheEnd) {
    // A lower-case code with its hyphens, as a person might type it.
    const auto id = pairPad(lower(pairingCode.grouped()));
    // The pad keeps its state under XDG_STATE_HOME/quillsway/pad. The folders are private to the
    // owner, and each computer's key is a file readable by the owner only, named by the computer's
    // id.
    const auto folder = home.path() / "quillsway" / "pad";
    EXPECT_EQ(TemporaryFolder::mode(folder), 0700u);
    EXPECT_EQ(TemporaryFolder::mode(folder / "keys"), 0700u);
    EXPECT_EQ(TemporaryFolder::mode(folder / "keys" / computerID.toString()), 0600u);
    // devices prints one line per paired computer: its id, a tab, its name, a tab and more.
    const auto devices = pad({"devices"});
    EXPECT_EQ(devices.exitCode, 0);
    EXPECT_TRUE(contains(devices.output, computerID.toString() + "\tDesk\t")) << devices.output;

    // A drag that ends at three quarters of the surface, with a modifier left held.
    const std::string script = "# drag with shift\n"
                               "{\"modifier\":\"shift\",\"action\":\"down\"}\n"
                               "{\"touch\":\"began\",\"x\":512,\"y\":384}\n"
                               "\n"
                               "{\"wait\":20}\n"
                               "{\"touch\":\"moved\",\"x\":700,\"y\":500}\n"
                               "{\"touch\":\"moved\",\"x\":768,\"y\":576}\n"
                               "{\"wait\":20}\n"
                               "{\"touch\":\"ended\",\"x\":768,\"y\":576}\n";
    // Clears the calls so the size check below counts only this run's injection.
    server.injector->clearCalls();
    // --script - reads the script from the child's input. --batch-interval 4 must reach the
    // computer, as the diagnostics check on the next line shows.
    const auto run = pad({"run", address(), "--mode", "absolute", "--batch-interval", "4", "--script", "-"}, script);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(server.diagnostics->snapshot().remoteCapabilities->transport.batchIntervalMs, 4);
    // In absolute mode the script surface maps onto the display. The drag ends at 768 of 1024
    // across and 576 of 768 down, three quarters each way, which on a 1920 by 1080 display at the
    // origin is 1440, 810.
    EXPECT_EQ(server.injector->location(), (Point{1440, 810}));
    // At least three injector calls show the run injected input and did not merely connect.
    EXPECT_TRUE(server.injector->calls().size() >= 3u);
    // Progress lines the pad prints: the session going active, a measured round trip, the mapping
    // accepted, and the return to idle.
    for (const auto* line : {"state: active", "round trip: ", "mapping 1: accepted", "state: idle"}) {
        EXPECT_TRUE(contains(run.output, line)) << line << " in\n" << run.output;
    }
    ASSERT_TRUE(server.runUntil([&] { return server.state() == S::idle; }));
    // The shift the script left down must be released when the session ends.
    EXPECT_TRUE(server.holdsNothing());
    // A run marks the tablet as seen on the computer.
    EXPECT_TRUE(server.store->device(id)->lastSeen.has_value());

    // Forgotten on the tablet: nothing to connect with any more.
    EXPECT_EQ(pad({"forget", computerID.toString()}).exitCode, 0);
    // Exit status 7, the same as an authentication failure: with its key forgotten, the pad has
    // nothing to connect with.
    EXPECT_EQ(pad({"run", address()}, "{\"wait\":1}\n").exitCode, 7);
}

TEST_F(PadTest, KeysTheComputerDoesNotHoldEndAsAuthenticationFailures) {
    // Both cases change the same pairing in turn. The wrong key replaces the right one first, then
    // the device is removed, so the second case starts from the first one's change.
    const auto id = pairPad();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"wrong key", [&] { server.store->registerDevice(id, "Pad", otherTabletKey); }},
        {"forgotten on the computer", [&] { server.store->remove(id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        server.awaitListener();
        const auto run = pad({"run", address(), "--script", "-"}, "{\"wait\":1}\n");
        // Status 7 and authentication_failed for both cases: the pad cannot tell a key the
        // computer doesn't know from one it never had.
        EXPECT_EQ(run.exitCode, 7) << run.output;
        EXPECT_TRUE(contains(run.output, "failed: authentication_failed")) << run.output;
    }
}

TEST_F(PadTest, RefusedPairingStoresNothing) {
    // Pairing mode must be on, or the request never reaches a decision.
    server.coordinator->setPairingModeActive(true);
    // The URL of the QR code works as well as the typed code.
    const auto result =
        pad({"pair", address(), pairingCode.payloadURL(computerID, server.port)}, {}, [&](ChildProcess&) {
            if (server.state() == S::awaitingApproval) server.coordinator->declinePairing();
        });
    // 6 is the pad's status for a refused pairing.
    EXPECT_EQ(result.exitCode, 6) << result.output;
    EXPECT_TRUE(contains(result.output, "pairing refused: user_rejected")) << result.output;
    EXPECT_TRUE(server.store->devices().empty());
    // An empty devices listing shows the pad stored nothing either.
    EXPECT_EQ(pad({"devices"}).output, "");
}

TEST_F(PadTest, ATerminatedRunReleasesWhatItHeldAndStopsCleanly) {
    pairPad();
    // After pressing command and the left button, the ten-minute wait keeps the child running, so
    // the test can signal it mid-run.
    auto child = start({"run", address(), "--script", "-"}, "{\"modifier\":\"command\",\"action\":\"down\"}\n"
                                                            "{\"button\":\"left\",\"action\":\"down\"}\n"
                                                            "{\"wait\":600000}\n");
    ASSERT_TRUE(server.runUntil([&] {
        child->readFor(std::chrono::milliseconds(1));
        // Waits until both presses have reached the injector before signalling, so there is
        // something to release.
        return server.injector->heldButtons().size() == 1 && server.injector->heldModifiers().size() == 1;
    })) << child->output();
    child->signal(SIGTERM);
    std::optional<int> status;
    ASSERT_TRUE(server.runUntil([&] {
        child->readFor(std::chrono::milliseconds(1));
        return (status = child->ended()).has_value();
    })) << child->output();
    // 130 is the pad's interrupted status, also listed in its --help. The child handles SIGTERM
    // and exits normally, so WIFEXITED holds.
    EXPECT_EQ(exitCode(status), 130) << child->output();
    // The held button and modifier were released before the pad exited, not just when the session
    // timed out.
    EXPECT_TRUE(server.holdsNothing());
    ASSERT_TRUE(server.runUntil([&] { return server.state() == S::idle; }));
}

TEST_F(PadTest, InvalidScriptLinesAreNamedByTheirNumberBeforeAnythingConnects) {
    struct Case {
        std::string script;
        std::string message;
    };
    // Line numbers count comments and blank lines too, so the first case's bad line is the fourth.
    // For scroll, the second element is checked as dy, within plus or minus 10000.
    const Case cases[] = {
        {"{\"wait\":5}\n# comment\n\nnot json\n", "script line 4: not JSON"},
        {"[1,2]\n", "script line 1: not a JSON object"},
        {"{\"touch\":\"hover\",\"x\":1,\"y\":1}\n", "script line 1: \"touch\" must be one of began, moved, ended"},
        {"{\"touch\":\"began\",\"x\":1025,\"y\":1}\n", "script line 1: \"x\" must be a number from 0 to 1024"},
        {"{\"touch\":\"began\",\"x\":1}\n", "script line 1: \"y\" is missing"},
        {"{\"wait\":1,\"scroll\":[0,1]}\n", "script line 1: one step per line"},
        {"{\"button\":\"left\",\"count\":4}\n", "script line 1: \"count\" must be a whole number from 1 to 3"},
        {"{\"modifier\":\"shift\",\"action\":\"down\",\"extra\":1}\n", "script line 1: unknown key \"extra\""},
        {"{\"wait\":1.5}\n", "script line 1: \"wait\" must be whole milliseconds"},
        {"{\"pencil\":\"moved\",\"x\":1,\"y\":1,\"pressure\":2}\n", "script line 1: \"pressure\" must be a number"},
        {"{}\n", "script line 1: expected one of"},
        {"{\"scroll\":[0,50000]}\n", "script line 1: \"dy\" must be a number from -10000 to 10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The target is never reached: the script is read first.
        const auto result = pad({"run", "127.0.0.1:9", "--script", "-"}, c.script);
        // 5 is the invalid-script status. It comes before any connection attempt.
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
    }
}

TEST_F(PadTest, BadArgumentsExitWithTheirOwnStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // Statuses by kind: 2 for usage errors, 3 for something that cannot be found (a host, a paired
    // computer), 4 for text that is not a pairing code, and 0 for help and version.
    const Case cases[] = {
        {{"pair", "127.0.0.1:9", "ABCD-EFGH"}, 4, "not a pairing code"},
        {{"pair", "127.0.0.1:9", "quillsway://pair?v=1&code=short"}, 4, "not a pairing code"},
        {{"run", "127.0.0.1:9", "--mode", "sideways"}, 2, "--mode is relative or absolute"},
        {{"run", "127.0.0.1:9", "--speed", "2"}, 2, "unknown option --speed"},
        {{"run", "127.0.0.1:9", "--batch-interval", "1"}, 2, "--batch-interval needs a whole number"},
        {{"run", "127.0.0.1:9", "--batch-interval", "8ms"}, 2, "--batch-interval needs a whole number"},
        {{"run", "127.0.0.1:9", "--script", "/nonexistent/script"}, 2, "cannot read /nonexistent/script"},
        {{"forget", "0A0B0C0D-1111-4222-8333-444455556666"}, 3, "no paired computer"},
        {{"fly"}, 2, "unknown command fly"},
        {{"run", "--help"}, 0, "{\"wait\":250}"},
        {{"--help"}, 0, "130  interrupted"},
        {{"--version"}, 0, "quillsway-pad " QUILLSWAY_VERSION},
        {{}, 2, "Usage: quillsway-pad COMMAND"},
        {{"run", "--help"}, 0, "option is Alt"},
        {{"run", "no-such-host.invalid:9", "--script", "-"}, 3, "cannot find host no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        // The trace uses the message because "run --help" appears twice with different messages.
        SCOPED_TRACE(c.message);
        const auto result = pad(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
    }
}

TEST_F(PadTest, AComputerNobodyFindsIsAnUnknownTarget) {
    // A name with a space is not host:port, so the pad looks it up by DNS-SD. Finding nothing
    // gives status 3.
    const auto result = pad({"run", "No Such Computer", "--script", "-"}, "{\"wait\":1}\n");
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(contains(result.output, "no computer named \"No Such Computer\" was found")) << result.output;
}

TEST_F(PadTest, ListFindsTheComputerAndRunReachesItByName) {
    QUILLSWAY_REQUIRE_AVAHI();
    pairPad();
    // A name of its own: tests that publish at the same time under one name are renamed.
    const auto name = server.serviceName;
    // A list line: the service name, the computer's id, and the address and port, separated by
    // tabs.
    const auto ours = name + "\t" + computerID.toString() + "\t127.0.0.1:" + std::to_string(server.port) + "\n";
    // A loaded machine may list it only on a later look.
    ASSERT_TRUE(runUntil(
        server.io,
        [&] {
            // Each look browses for 2 seconds. runUntil repeats the looks for up to 60 seconds.
            return contains(pad({"list", "--seconds", "2"}).output, ours);
        },
        std::chrono::seconds(60)))
        << "not listed";
    // The trackpad: one finger moves the pointer, a quick touch taps a click.
    server.injector->move({100, 100});
    server.injector->clearCalls();
    // Without --mode, the drag of 20, 10 script units moves the pointer from 100,100 to 120,110.
    // The touch at 500,500 ends where it began, so it taps a click and does not move the pointer.
    const auto run = pad({"run", name, "--script", "-"}, "{\"touch\":\"began\",\"x\":10,\"y\":10}\n"
                                                         "{\"touch\":\"moved\",\"x\":30,\"y\":20}\n"
                                                         "{\"touch\":\"ended\",\"x\":30,\"y\":20}\n"
                                                         "{\"touch\":\"began\",\"x\":500,\"y\":500}\n"
                                                         "{\"touch\":\"ended\",\"x\":500,\"y\":500}\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto calls = server.injector->calls();
    EXPECT_EQ(server.injector->location(), (Point{120, 110}));
    // The tap's left-button release, with a click count of 1, lands at the pointer's place,
    // 120,110.
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), Call{Call::Button{MouseButton::left, ButtonAction::up, 1, {120, 110}}}),
        calls.end());
}

// Without a reachable DNS-SD service no name can be looked up: a status of its own, the
// reason told once.
TEST_F(PadTest, DiscoveryThatCannotWorkHasItsOwnStatus) {
    // A system bus address that cannot exist leaves the child without a reachable DNS-SD service.
    extraEnvironment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillsway";
    for (const auto& arguments : {std::vector<std::string>{"list", "--seconds", "30"},
                                  std::vector<std::string>{"run", "Some Computer", "--script", "-"}}) {
        SCOPED_TRACE(arguments.front());
        const auto result = pad(arguments, "{\"wait\":1}\n");
        // 10 is the status for discovery that cannot work. A list and a run by name both end with
        // it.
        EXPECT_EQ(result.exitCode, 10) << result.output;
        const auto first = result.output.find("DNS-SD");
        ASSERT_NE(first, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("DNS-SD", first + 1), std::string::npos) << result.output;
    }
}

// The computer's displays change in the middle of a run: the pad maps onto the new layout
// and its later touches land there; when its display is gone, the run says input was lost.
TEST_F(PadTest, ARunFollowsTheComputersDisplaysWhenTheyChange) {
    pairPad();
    // A single 1600 by 900 display at the origin that replaces both displays in the middle of a
    // run.
    const DisplayInfo smaller{1, "Main", {0, 0, 1600, 900}, 1, true};
    struct Case {
        std::vector<std::string> display;
        int exitCode;
        std::optional<Point> lastPoint;
    };
    // Without --display, the run follows the main display onto the smaller one, and the later
    // touch at the surface centre lands at 800,450. With --display 2, that display vanishes and
    // the run ends with status 9.
    const Case cases[] = {
        {{}, 0, Point{800, 450}},
        {{"--display", "2"}, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        // Both displays are restored for each case, since the previous case replaced them.
        server.displays = {mainDisplay(), sideDisplay()};
        server.injector->clearCalls();
        std::vector<std::string> arguments{"run", address(), "--mode", "absolute", "--script", "-"};
        arguments.insert(arguments.end(), c.display.begin(), c.display.end());
        bool changed = false;
        const auto result = pad(arguments,
                                "{\"touch\":\"began\",\"x\":0,\"y\":0}\n"
                                "{\"touch\":\"ended\",\"x\":0,\"y\":0}\n"
                                "{\"wait\":3000}\n"
                                "{\"touch\":\"began\",\"x\":512,\"y\":384}\n"
                                "{\"touch\":\"ended\",\"x\":512,\"y\":384}\n",
                                [&](ChildProcess&) {
                                    // Changes the displays once, after the first touch has reached
                                    // the injector, while the script waits 3 s before its second
                                    // touch.
                                    if (changed || server.injector->calls().empty()) return;
                                    changed = true;
                                    server.displays = {smaller};
                                    server.coordinator->displaysChanged();
                                });
        // Confirms the change really happened during the run, or the case would prove nothing.
        EXPECT_TRUE(changed);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.lastPoint) {
            EXPECT_EQ(server.injector->location(), *c.lastPoint) << result.output;
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(contains(result.output, "input was lost")) << result.output;
        }
        // Each case must leave the server idle before the next one starts a session.
        ASSERT_TRUE(server.runUntil([&] { return server.state() == S::idle; }));
    }
}

} // namespace
} // namespace quillsway::test
