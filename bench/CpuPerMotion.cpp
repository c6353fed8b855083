// CPU per motion on both sides of a session: the computer side as the app composes it
// (ServerHost on its network thread, posting through one backend's sink) in this process, and a
// tablet coordinator in a child process of its own, submitting moved samples at 120 Hz (each
// leaves as its own pointer batch) over loopback TLS for the given seconds (default 30). Each
// process reads its own utime + stime from /proc/self/stat over the same stretch. The baseline,
// in the same run: this process posting the same number of motions at the same rate with the
// backend's bare request. Backends: x11 (the X11 sink on QUILLSWAY_TEST_DISPLAY; bare
// XTestFakeMotionEvent + XFlush), plasma (KWin's fake input on QUILLSWAY_TEST_KDE_DISPLAY, granted
// through QUILLSWAY_TEST_KDE_APPLICATIONS; a bare fake-input client), gnome and plasma-portal (the
// portal's remote desktop of PortalDesktop.hpp; the same Notify call posted straight to the
// session).
// scripts/bench-e2e.sh runs each inside scripts/with-test-services.sh.
#include "BenchSession.hpp"
#include "KWinBarePoster.hpp"
#include "KWinGrant.hpp"
#include "PortalDesktop.hpp"
#include "X11Bench.hpp"
#include "wayland/KWinFakeInputSink.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "x11/X11EventSink.hpp"

#include <asio/steady_timer.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace quillsway;
using namespace quillsway::bench;

namespace {

constexpr auto period = std::chrono::microseconds(8333); // 120 Hz

// This process's CPU time so far, user and system, in microseconds.
double processCpuUs() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: fields are counted after its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        fields >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TabletReport {
    long long motions = 0;
    double cpuUs = 0;
};

void writeAll(int fd, const void* data, std::size_t size) {
    if (write(fd, data, size) != static_cast<ssize_t>(size)) throw std::runtime_error("a pipe write failed");
}
void readAll(int fd, void* data, std::size_t size) {
    if (read(fd, data, size) != static_cast<ssize_t>(size)) throw std::runtime_error("the tablet process ended early");
}

// The child: a tablet on its own loop, on this process's only thread. Writes one byte when
// the session is active, then its report when the seconds are over.
int tablet(int fromParent, int toParent, double seconds) {
    std::uint16_t port = 0;
    DisplayInfo screen{1, "Screen", {}, 1, true};
    readAll(fromParent, &port, sizeof port);
    readAll(fromParent, &screen.id, sizeof screen.id);
    readAll(fromParent, &screen.frame, sizeof screen.frame);
    asio::io_context io;
    auto store = memoryStore();
    store->registerDevice(computerID, "Bench", tabletKey);
    auto client = ClientSessionCoordinator::create(tabletConfiguration(8), io, store, std::make_shared<SystemClock>(),
                                                   std::make_shared<DiagnosticsRecorder>());
    asio::steady_timer timer(io);
    TabletReport report;
    const auto total = static_cast<long long>(seconds / std::chrono::duration<double>(period).count());
    std::function<void()> next = [&] {
        PointerSample sample;
        sample.phase = ContactPhase::moved;
        sample.kind = ContactKind::pencil;
        sample.pressure = 0.5;
        // Back and forth across the middle, a different pixel each time.
        const auto step = report.motions % 1000;
        sample.x = 0.25 + 0.0005 * static_cast<double>(report.motions / 1000 % 2 == 0 ? step : 1000 - step);
        sample.y = 0.5;
        client->submit(sample);
        if (++report.motions == total) {
            report.cpuUs = processCpuUs() - report.cpuUs;
            writeAll(toParent, &report, sizeof report);
            client->disconnect();
            io.stop();
            return;
        }
        timer.expires_at(timer.expiry() + period);
        timer.async_wait([&](const asio::error_code& error) {
            if (!error) next();
        });
    };
    startSession(*client, port, screen, [&] {
        PointerSample began;
        began.phase = ContactPhase::began;
        began.kind = ContactKind::pencil;
        began.x = 0.25;
        began.y = 0.5;
        client->submit(began);
        const char active = 1;
        writeAll(toParent, &active, 1);
        report.cpuUs = processCpuUs();
        timer.expires_after(period);
        timer.async_wait([&](const asio::error_code& error) {
            if (!error) next();
        });
    });
    io.run();
    return 0;
}

// What the computer side posts to: the app's sink, the screen the session maps to, and the
// bare request of the baseline.
struct Backend {
    const char* sinkName;
    const char* bareName;
    std::shared_ptr<EventPostingInjector::Sink> sink;
    DisplayInfo screen;
    std::function<void(int x, int y)> bare;
};

DisplayInfo mainOutput(const std::string& socket) {
    const auto displays = enumerateWaylandDisplays(socket);
    const auto main = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
    if (main == displays.end()) throw std::runtime_error("the compositor lists no main output");
    return *main;
}

Backend x11Backend(const char* display) {
    const X11Observer screenSize(display);
    auto bare = std::make_shared<BarePoster>(display);
    return {"ServerHost + X11 sink",
            "XTestFakeMotionEvent + XFlush",
            std::make_shared<X11EventSink>(display),
            {1,
             "Screen",
             {0, 0, double(XDisplayWidth(screenSize.display(), 0)), double(XDisplayHeight(screenSize.display(), 0))},
             1,
             true},
            [bare](int x, int y) { bare->move(x, y); }};
}

Backend plasmaBackend(const char* socket, const char* applications) {
    if (!grantKWinFakeInput(socket, applications)) throw std::runtime_error("KWin granted no fake input");
    auto bare = std::make_shared<KWinBarePoster>(socket);
    return {"ServerHost + KWin fake-input sink", "fake pointer_motion_absolute + flush",
            std::make_shared<KWinFakeInputSink>(socket), mainOutput(socket),
            [bare](int x, int y) { bare->move(x, y); }};
}

Backend portalBackend(const PortalDesktop& desktop) {
    const auto portal = desktop.grantedPortal();
    return {"ServerHost + portal sink", "portal NotifyPointerMotionAbsolute", desktop.sink(portal),
            mainOutput(desktop.display), [portal](int x, int y) { postThroughPortal(*portal, x, y); }};
}

Backend backendNamed(const std::string& name) {
    if (name == "x11") {
        if (const char* display = std::getenv("QUILLSWAY_TEST_DISPLAY")) return x11Backend(display);
    } else if (name == "plasma") {
        const char* socket = std::getenv("QUILLSWAY_TEST_KDE_DISPLAY");
        const char* applications = std::getenv("QUILLSWAY_TEST_KDE_APPLICATIONS");
        if (socket != nullptr && applications != nullptr) return plasmaBackend(socket, applications);
    } else if (name == "gnome") {
        if (const auto gnome = PortalDesktop::gnome()) return portalBackend(*gnome);
    } else if (name == "plasma-portal") {
        if (const auto plasma = PortalDesktop::plasma()) return portalBackend(*plasma);
    }
    throw std::invalid_argument("no " + name + " display is named");
}

} // namespace

int main(int argc, char** argv) try {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const std::string backendName = argc > 2 ? argv[2] : "x11";
    if (seconds <= 0) {
        std::fprintf(
            stderr,
            "usage: bench_cpu_per_motion [seconds] [x11|plasma|gnome|plasma-portal]; scripts/bench-e2e.sh names "
            "the displays\n");
        return 2;
    }
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("no pipes");
    // Before any thread starts: the child begins with this one thread only.
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(down[1]);
        close(up[0]);
        std::_Exit(tablet(down[0], up[1], seconds));
    }
    close(down[0]);
    close(up[1]);

    // After the fork: the portal's session runs a thread of its own.
    auto backend = backendNamed(backendName);
    const DisplayInfo screen = backend.screen;
    TabletReport tabletReport;
    double computerUs = 0;
    std::int64_t frames = 0;
    {
        ComputerSide computer(backend.sink, screen);
        const auto port = computer.port();
        writeAll(down[1], &port, sizeof port);
        writeAll(down[1], &screen.id, sizeof screen.id);
        writeAll(down[1], &screen.frame, sizeof screen.frame);
        char active = 0;
        readAll(up[0], &active, 1);
        const auto framesBefore = computer.host().diagnostics()->snapshot().framesReceived;
        const auto before = processCpuUs();
        readAll(up[0], &tabletReport, sizeof tabletReport);
        computerUs = processCpuUs() - before;
        frames = computer.host().diagnostics()->snapshot().framesReceived - framesBefore;
    }
    int status = 0;
    waitpid(child, &status, 0);

    // The baseline: the same motions posted bare, at the same rate, across the same pixels.
    const auto before = processCpuUs();
    auto due = Clock::now();
    for (long long i = 0; i < tabletReport.motions; ++i) {
        due += period;
        std::this_thread::sleep_until(due);
        const auto step = i % 1000;
        const double x =
            screen.frame.width * (0.25 + 0.0005 * static_cast<double>(i / 1000 % 2 == 0 ? step : 1000 - step));
        backend.bare(static_cast<int>(screen.frame.x + x), static_cast<int>(screen.frame.y + screen.frame.height / 2));
    }
    const double bareUs = processCpuUs() - before;

    const auto motions = static_cast<double>(tabletReport.motions);
    std::printf("CPU per motion, %lld moved samples at 120 Hz over %.0f s, utime + stime from /proc/self/stat\n",
                tabletReport.motions, seconds);
    std::printf("computer side (%s) %7.1f us per motion (%.2f %% of a core), %lld frames received\n", backend.sinkName,
                computerUs / motions, 100 * computerUs / (seconds * 1e6), static_cast<long long>(frames));
    std::printf("tablet side (coordinator, own process) %7.1f us per motion (%.2f %% of a core)\n",
                tabletReport.cpuUs / motions, 100 * tabletReport.cpuUs / (seconds * 1e6));
    std::printf("baseline: %s %6.1f us per motion; computer side / baseline %.2f\n", backend.bareName, bareUs / motions,
                computerUs / std::max(bareUs, 1.0));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_cpu_per_motion: %s\n", error.what());
    return 1;
}
