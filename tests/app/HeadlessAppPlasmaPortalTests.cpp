#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// Plasma grants its fake input only to a program a desktop file names by its path: a copy run
// from elsewhere, as a person may run one, has no grant and reaches native windows through the
// desktop portal, which on Plasma asks nothing of a program outside a sandbox. Each monitor, the
// left one at scale 2, is reached to its first and last logical pixel in both mapping modes and
// held on the left one past its far edges; the button clicks, the wheel turns the way it was told,
// and nothing stays held once the app is stopped.
TEST(HeadlessApp, DrivesPlasmaThroughItsPortalWithoutTheFakeInputGrant) {
    QUILLSWAY_REQUIRE_KDE_PORTAL();
    TemporaryFolder home;
    const auto program = home.path() / "quillsway-computer";
    std::filesystem::copy_file(QUILLSWAY_COMPUTER, program);
    std::vector<std::string> variables{"HOME=" + home.path().string(),
                                       "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                       "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                       "PATH=/usr/bin:/bin",
                                       "WAYLAND_DISPLAY=" + std::string(testKdeDisplay()),
                                       "DBUS_SESSION_BUS_ADDRESS=" + std::string(testKdeBus()),
                                       "XDG_CURRENT_DESKTOP=KDE"};
    if (const char* x = std::getenv("QUILLSWAY_TEST_DISPLAY")) variables.push_back("DISPLAY=" + std::string(x));
    ChildProcess app({program.string(), "--headless"}, ChildProcess::Terminal{variables});
    ASSERT_TRUE(app.started());
    asio::io_context io;
    const auto dump = [&] { return "the app printed:\n" + app.output(); };
    const auto saw = [&](const std::string& text, std::chrono::milliseconds limit = 10s) {
        return until(
            app, io, [&] { return app.output().find(text) != std::string::npos; }, limit);
    };
    ASSERT_TRUE(saw("portal: the desktop lets Quillsway post input on 2 screen(s)", 60s)) << dump();
    ASSERT_TRUE(saw("status: Waiting for tablet", 60s)) << dump();
    WaylandObserver observer(testKdeDisplay());
    const auto next = [&](const std::function<bool(const std::string&)>& wanted) {
        return until(app, io, [&] { return observer.arrivalOf(wanted, 2ms).has_value(); });
    };
    const auto event = [](const std::string& wanted) {
        return [wanted](const std::string& event) { return event == wanted; };
    };

    std::unique_ptr<TestPeer> paired;
    ASSERT_NO_FATAL_FAILURE(pairAtTerminal(
        app, io, [&](const std::function<bool()>& done) { return until(app, io, done); }, paired));
    auto& tablet = *paired;
    const auto displays = tablet.all<DisplayList>().back().displays;
    // The compositor's two outputs, not one workspace.
    ASSERT_EQ(displays.size(), 2u);
    const auto [left, right] =
        std::minmax(displays[0], displays[1], [](const auto& a, const auto& b) { return a.frame.x < b.frame.x; });
    EXPECT_EQ(left.frame, (Rect{0, 0, 640, 360}));
    EXPECT_EQ(right.frame, (Rect{640, 0, 1280, 720}));
    // Pings as a tablet does, so that the app's watchdog never pauses a slow run.
    asio::steady_timer heartbeat(io);
    std::uint64_t pings = 0;
    std::function<void()> beat = [&] {
        tablet.send(Ping{++pings});
        heartbeat.expires_after(500ms);
        heartbeat.async_wait([&](const asio::error_code& error) {
            if (!error) beat();
        });
    };
    beat();

    tablet.send(MappingConfig{1, PointerMode::absolute, left.id, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0});
    tablet.send(SessionStart{});
    ASSERT_TRUE(saw("status: Receiving input")) << dump();
    // Plasma's portal takes the desktop's logical pixels, also over the left output at scale 2.
    TabletSession session{app, io, tablet, displays};
    constexpr auto absolute = PointerMode::absolute;
    constexpr auto relative = PointerMode::relative;
    auto version =
        expectArrivals(session, observer, 1,
                       {
                           {"left, first pixel", left, absolute, touchAt(0, 0), 0, 0},
                           {"left, last pixel", left, absolute, touchAt(1, 1), 639, 359},
                           {"left, middle", left, absolute, touchAt(0.5, 0.5), 320, 180},
                           {"left, pushed past its far edges", left, absolute, touchAt(1.5, 1.5), 639, 359},
                           {"right, first pixel", right, absolute, touchAt(0, 0), 640, 0},
                           {"right, last pixel", right, absolute, touchAt(1, 1), 1919, 719},
                           {"left, relative far past its near edges", left, relative, moveBy(-9999, -9999), 0, 0},
                           {"left, relative far past its far edges", left, relative, moveBy(9999, 9999), 639, 359},
                           {"right, relative far past its near edges", right, relative, moveBy(-9999, -9999), 640, 0},
                       });

    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    EXPECT_TRUE(next(event("press left")));
    tablet.send(ButtonEvent{MouseButton::left, ButtonAction::up, 1});
    EXPECT_TRUE(next(event("release left")));
    // Positive points scroll up and left, as on every backend, though Plasma's portal turns only
    // the vertical axis over.
    tablet.send(ScrollEvent{0, 53, "points"});
    EXPECT_TRUE(next(event("axis vertical -53")));
    tablet.send(ScrollEvent{-20, 0, "points"});
    EXPECT_TRUE(next(event("axis horizontal 20")));

    // Either way a session ends, the app says the route is lost, asks for a new session (granted on
    // Plasma without a dialog) and the tablet maps and clicks again.
    const auto busCall = [&](std::vector<std::string> call) {
        call.insert(call.begin(), {"dbus-send", "--bus=" + std::string(testKdeBus()), "--print-reply"});
        ChildProcess sent(call);
        return sent.readAll();
    };
    const auto firstChild = [&](const std::string& path) {
        const auto xml =
            busCall({"--dest=org.freedesktop.portal.Desktop", path, "org.freedesktop.DBus.Introspectable.Introspect"});
        const auto at = xml.find("<node name=\"");
        if (at == std::string::npos) return path;
        const auto name = at + 12;
        return path + "/" + xml.substr(name, xml.find('"', name) - name);
    };
    // As the desktop's "Stop sharing" does: the desktop's side of the app's only session closes it.
    const auto closeSession = [&] {
        const auto session = firstChild(firstChild("/org/freedesktop/portal/desktop/session"));
        busCall(
            {"--dest=org.freedesktop.impl.portal.desktop.kde", session, "org.freedesktop.impl.portal.Session.Close"});
    };
    const auto stopPortal = [&] {
        const auto reply =
            busCall({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.portal.Desktop"});
        const auto pid = reply.find("uint32 ");
        if (pid != std::string::npos) ::kill(std::stoi(reply.substr(pid + 7)), SIGTERM);
    };
    // A session the person ended waits for them to ask again; one whose portal went away is
    // asked of the next portal at once.
    const struct {
        const char* name;
        std::function<void()> end;
        const char* said;
        bool askedAtOnce;
        double x; // where the pointer goes afterwards, as a share of the left monitor's width
    } endings[] = {
        {"the desktop closes the session", closeSession, "portal: the desktop ended the remote-desktop session", false,
         0.5},
        {"the portal leaves the bus", stopPortal, "portal: the desktop portal left the session bus", true, 0.25},
    };
    const std::string stopped = "Your desktop stopped Quillsway's remote control";
    const auto times = [&](const std::string& text) {
        const auto output = app.output();
        std::size_t found = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++found;
        return found;
    };
    const std::string lost = "display: The desktop's remote-desktop session has ended";
    const std::string anew = "the display server answers anew; posting through the desktop portal's remote desktop";
    const std::string granted = "portal: the desktop lets Quillsway post input on 2 screen(s)";
    const std::string receiving = "status: Receiving input";
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto lists = tablet.all<DisplayList>().size();
        std::map<std::string, std::size_t> baseline;
        for (const auto& text : {lost, anew, granted, receiving}) baseline[text] = times(text);
        const auto since = [&](const std::string& text) { return times(text) - baseline[text]; };
        ending.end();
        EXPECT_TRUE(saw(ending.said)) << dump();
        if (ending.askedAtOnce) {
            EXPECT_TRUE(until(app, io, [&] { return since(lost) >= 1; })) << dump();
            EXPECT_TRUE(until(
                app, io, [&] { return since(anew) >= 1; }, 30s))
                << dump();
        } else {
            EXPECT_TRUE(saw(stopped)) << dump();
            EXPECT_EQ(since(granted), 0u) << dump();
            ASSERT_TRUE(app.write("ask\n"));
        }
        ASSERT_TRUE(until(
            app, io, [&] { return since(granted) >= 1; }, 60s))
            << dump();
        ASSERT_TRUE(until(app, io, [&] {
            const auto now = tablet.all<DisplayList>();
            return now.size() > lists && now.back().displays.size() == 2;
        })) << dump();
        tablet.send(
            MappingConfig{++version, PointerMode::absolute, left.id, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0});
        tablet.send(SessionStart{});
        ASSERT_TRUE(until(app, io, [&] { return since(receiving) >= 1; })) << dump();
        tablet.send(PointerBatch{version, {sample(ContactPhase::began, ending.x, 0.5)}});
        EXPECT_TRUE(next(arrivesAt(ending.x * 640, 180))) << dump();
        tablet.send(PointerBatch{version, {sample(ContactPhase::ended, ending.x, 0.5)}});
        tablet.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
        EXPECT_TRUE(next(event("press left")));
        tablet.send(ButtonEvent{MouseButton::left, ButtonAction::up, 1});
        EXPECT_TRUE(next(event("release left")));
    }

    // Held at the moment the app is told to stop.
    tablet.send(ButtonEvent{MouseButton::right, ButtonAction::down, 1});
    ASSERT_TRUE(next(event("press right")));
    app.signal(SIGTERM);
    std::optional<int> status;
    ASSERT_TRUE(until(app, io, [&] { return (status = app.ended()).has_value(); })) << dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << dump();
    EXPECT_TRUE(next(event("release right")));
}

} // namespace
} // namespace quillsway::test
