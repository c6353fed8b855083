// The latency a user feels: from the tablet's call to the display server delivering the
// resulting event to another client. One process holds the computer side as the app
// composes it (ServerHost on its network thread, posting through the platform's sink) and a
// paired tablet coordinator on a thread of its own, over loopback TLS; the main thread is
// the listening client. Beside it, alternating round by round so that both see the same
// load, the floor: the same listener receiving a motion that a bare client posts directly.
// Then continuous strokes at 60, 120 and 240 Hz, each sample from its submit to its event,
// over a floor measured just before, with the pointer batches per second that carried them,
// and beside the same stroke posted bare at the same beat.
// Measures on the X server named in QUILLSWAY_TEST_DISPLAY (XTest; the session mapped to the
// whole screen), then on the compositor named in QUILLSWAY_TEST_WAYLAND_DISPLAY (wlroots
// virtual pointer; the session mapped to its main output), then on the Plasma compositor of
// QUILLSWAY_TEST_KDE_DISPLAY (KWin's fake input, granted through a desktop file in
// QUILLSWAY_TEST_KDE_APPLICATIONS), then through the portals of the headless GNOME and Plasma of
// PortalDesktop.hpp (the portal's remote desktop, GNOME's dialog answered as a person answers it;
// the floor is the same Notify call posted straight to the session), each when it is set;
// scripts/bench-e2e.sh gives it all.
// DISPLAY and WAYLAND_DISPLAY are never driven, they may be somebody's desktop. Every wait is
// bounded.
#include "BenchSession.hpp"
#include "KWinBarePoster.hpp"
#include "KWinGrant.hpp"
#include "PortalDesktop.hpp"
#include "WaylandBarePoster.hpp"
#include "WaylandObserver.hpp"
#include "X11Bench.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "input/EventPostingInjector.hpp"
#include "session/KernelClock.hpp"
#include "wayland/KWinFakeInputSink.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11EventSink.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillsway;
using namespace quillsway::bench;

namespace {

constexpr int warmUpRounds = 100;
constexpr std::int64_t defaultBatchIntervalMs = 8; // the tablet's
constexpr int batchIntervalUs = defaultBatchIntervalMs * 1000;
// Every measured call starts from the same rest (which also keeps samples below the
// computer's rate limit): what follows an idle moment is what a touch meets.
constexpr auto rest = std::chrono::microseconds(500);

double microsecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The tablet: its coordinator on a thread of its own, called there as an app would.
class Tablet {
public:
    explicit Tablet(std::int64_t batchIntervalMs) {
        store_->registerDevice(computerID, "Bench", tabletKey);
        client_ =
            ClientSessionCoordinator::create(tabletConfiguration(batchIntervalMs), io_, store_,
                                             std::make_shared<SystemClock>(), std::make_shared<DiagnosticsRecorder>());
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Tablet() {
        asio::post(io_, [this] { client_->disconnect(); });
        work_.reset();
        thread_.join();
    }

    // Calls `input` on the tablet's thread without waiting; returns when it was called.
    Clock::time_point started() const { return started_.load(); }
    void call(std::function<void(ClientSessionCoordinator&)> input) {
        asio::post(io_, [this, input = std::move(input)] {
            started_.store(Clock::now());
            input(*client_);
        });
    }
    // Runs `work` on the tablet's thread and waits for it.
    template <typename Work>
    auto onThread(Work work) {
        std::packaged_task<decltype(work(*client_))()> task([&] { return work(*client_); });
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<DeviceStore> store_ = memoryStore();
    std::shared_ptr<ClientSessionCoordinator> client_;
    std::atomic<Clock::time_point> started_{};
    std::thread thread_;
};

void report(const char* name, const std::vector<double>& latencies, const char* note = "") {
    const auto p = percentiles(latencies);
    std::printf("%-36s p50 %8.1f us   p99 %8.1f us%s\n", name, p.p50, p.p99, note);
}

// One display server as a run meets it: the sink the computer side posts through, the
// display the session is mapped to, the floor's bare poster and the listening client.
class Stage {
public:
    virtual ~Stage() = default;
    virtual const char* listenerName() const = 0;
    virtual const char* floorName() const = 0;
    virtual std::shared_ptr<EventPostingInjector::Sink> sink() const = 0;
    virtual DisplayInfo display() const = 0;
    virtual void postFloor(int x, int y) = 0;
    // When the listener received the pointer's motion to (x, y), or to within `within`
    // pixels of it; throws std::runtime_error when it does not come within 5 s.
    virtual Clock::time_point motionTo(int x, int y, int within) = 0;
    virtual Clock::time_point button(ButtonAction action) = 0;
    // The next motion the listener receives: when, and to which x; none within `patience`.
    virtual std::optional<std::pair<Clock::time_point, int>> nextMotion(std::chrono::milliseconds patience) = 0;
};

class X11Stage final : public Stage {
public:
    explicit X11Stage(const char* name) : listener_(name), bare_(name), sink_(std::make_shared<X11EventSink>(name)) {
        if (!listener_.watchScreen()) throw std::runtime_error("the listening window did not map");
    }

    const char* listenerName() const override { return "another X client"; }
    const char* floorName() const override { return "floor: XTestFakeMotionEvent + XFlush"; }
    std::shared_ptr<EventPostingInjector::Sink> sink() const override { return sink_; }
    DisplayInfo display() const override {
        return {1, "Screen", {0, 0, double(listener_.width()), double(listener_.height())}, 1, true};
    }
    void postFloor(int x, int y) override { bare_.move(x, y); }
    Clock::time_point motionTo(int x, int y, int within) override {
        return arrival(listener_, bench::motionTo(x, y, within));
    }
    Clock::time_point button(ButtonAction action) override {
        const int type = action == ButtonAction::down ? ButtonPress : ButtonRelease;
        return arrival(listener_, [type](const XEvent& event) { return event.type == type; });
    }
    std::optional<std::pair<Clock::time_point, int>> nextMotion(std::chrono::milliseconds patience) override {
        int x = 0;
        const auto arrived = listener_.arrivalOf(
            [&](const XEvent& event) {
                if (event.type != MotionNotify) return false;
                x = event.xmotion.x_root;
                return true;
            },
            patience);
        if (!arrived) return std::nullopt;
        return std::pair{*arrived, x};
    }

private:
    X11Observer listener_;
    BarePoster bare_;
    std::shared_ptr<X11EventSink> sink_;
};

std::shared_ptr<WaylandInputSink> connected(std::shared_ptr<WaylandInputSink> sink) {
    if (!sink->isConnected()) throw std::runtime_error("the sink did not connect");
    return sink;
}

// A compositor, posted to through a sink of the app's; the floor posts the sink's request
// with a bare client, to a logical pixel of the layout.
class WaylandStage final : public Stage {
public:
    using Floor = std::function<void(int x, int y, const Rect& layout)>;

    // The sink's and the floor's devices come before the observer, so that its seat has a
    // pointer to give it.
    WaylandStage(const std::string& socket, std::shared_ptr<EventPostingInjector::Sink> sink, const char* floorName,
                 Floor floor)
        : sink_(std::move(sink)),
          floorName_(floorName),
          floor_(std::move(floor)),
          displays_(enumerateWaylandDisplays(socket)),
          observer_(socket) {
        const auto main = std::find_if(displays_.begin(), displays_.end(), [](const auto& d) { return d.isMain; });
        if (main == displays_.end()) throw std::runtime_error("the compositor lists no main output");
        main_ = *main;
        layout_ = main_.frame;
        for (const auto& display : displays_) layout_ = layout_.united(display.frame);
        settle();
    }

    const char* listenerName() const override { return "another Wayland client"; }
    const char* floorName() const override { return floorName_; }
    std::shared_ptr<EventPostingInjector::Sink> sink() const override { return sink_; }
    DisplayInfo display() const override { return main_; }
    void postFloor(int x, int y) override { floor_(x, y, layout_); }
    Clock::time_point motionTo(int x, int y, int within) override { return arrival(arrivesAt(x, y, within)); }
    Clock::time_point button(ButtonAction action) override {
        const std::string wanted = action == ButtonAction::down ? "press left" : "release left";
        return arrival([&](const std::string& event) { return event == wanted; });
    }
    std::optional<std::pair<Clock::time_point, int>> nextMotion(std::chrono::milliseconds patience) override {
        double x = 0;
        double y = 0;
        const auto arrived = observer_.arrivalOf(
            [&](const std::string& event) {
                return std::sscanf(event.c_str(), "motion %lf,%lf", &x, &y) == 2 ||
                       std::sscanf(event.c_str(), "enter %lf,%lf", &x, &y) == 2;
            },
            patience);
        if (!arrived) return std::nullopt;
        return std::pair{*arrived, static_cast<int>(std::floor(x))};
    }

private:
    // A headless compositor may give its seat a pointer only with the first event posted, and
    // tell a window of it only after a later one, naming a point the pointer has since left
    // (mutter): until the listener sees the pointer exactly where it was posted, it goes back
    // and forth.
    void settle() {
        const int y = int(main_.frame.y + main_.frame.height / 2);
        for (int round = 0; round < 60; ++round) {
            const int x = int(main_.frame.x + main_.frame.width * (round % 2 == 0 ? 0.75 : 0.625));
            floor_(x, y, layout_);
            if (observer_.arrivalOf(arrivesAt(x, y), std::chrono::milliseconds(500))) return;
        }
        throw std::runtime_error("the listener never saw the pointer where it was posted");
    }
    Clock::time_point arrival(const std::function<bool(const std::string&)>& wanted) {
        const auto arrived = observer_.arrivalOf(wanted);
        if (!arrived) throw std::runtime_error("an event did not arrive within 5 s");
        return *arrived;
    }

    std::shared_ptr<EventPostingInjector::Sink> sink_;
    const char* floorName_;
    Floor floor_;
    std::vector<DisplayInfo> displays_;
    WaylandObserver observer_;
    DisplayInfo main_;
    Rect layout_;
};

WaylandStage wlrootsStage(const std::string& socket) {
    auto sink = connected(std::make_shared<WlrVirtualInputSink>(socket));
    auto bare = std::make_shared<WaylandBarePoster>(socket);
    return WaylandStage(
        socket, std::move(sink), "floor: motion_absolute, frame, flush", [bare](int x, int y, const Rect& layout) {
            bare->move(static_cast<std::uint32_t>(x - layout.x), static_cast<std::uint32_t>(y - layout.y),
                       static_cast<std::uint32_t>(layout.width), static_cast<std::uint32_t>(layout.height));
        });
}

WaylandStage plasmaStage(const std::string& socket) {
    auto sink = connected(std::make_shared<KWinFakeInputSink>(socket));
    auto bare = std::make_shared<KWinBarePoster>(socket);
    return WaylandStage(socket, std::move(sink), "floor: fake pointer_motion_absolute, flush",
                        [bare](int x, int y, const Rect&) { bare->move(x, y); });
}

WaylandStage portalStage(const PortalDesktop& desktop) {
    auto portal = desktop.grantedPortal();
    const bool gnome = desktop.units == PortalInputSink::Units::gnome;
    return WaylandStage(desktop.display, desktop.sink(portal),
                        gnome ? "floor: GNOME portal NotifyPointerMotionAbsolute"
                              : "floor: Plasma portal NotifyPointerMotionAbsolute",
                        [portal](int x, int y, const Rect&) { postThroughPortal(*portal, x, y); });
}

// The computer side as the app composes it, posting to `stage`, and a tablet with the
// given batch interval in an active session with it, mapped onto the stage's display.
class Rig {
public:
    Rig(Stage& stage, std::int64_t batchIntervalMs)
        : screen_(stage.display()),
          computer_(stage.sink(), screen_),
          tablet_(batchIntervalMs) {
        std::promise<void> active;
        tablet_.call([&](ClientSessionCoordinator& client) {
            startSession(client, computer_.port(), screen_, [&active] { active.set_value(); });
        });
        if (active.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            throw std::runtime_error("the session did not start");
        }
    }
    ~Rig() {
        tablet_.call([](ClientSessionCoordinator& c) { c.sendButton(MouseButton::left, ButtonAction::up, 1); });
        tablet_.onThread([](ClientSessionCoordinator& c) { c.setEventHandler(nullptr); });
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Tablet& tablet() { return tablet_; }
    const DisplayInfo& screen() const { return screen_; }
    // A sample of the tablet's at pixel (x, y) of the screen.
    PointerSample sample(ContactPhase phase, int x, int y) const {
        PointerSample s;
        s.phase = phase;
        s.x = (x - screen_.frame.x) / screen_.frame.width;
        s.y = (y - screen_.frame.y) / screen_.frame.height;
        return s;
    }

private:
    DisplayInfo screen_;
    ComputerSide computer_;
    Tablet tablet_;
};

// The floor: a motion posted straight to the stage, from posting to the listener.
double floorLatency(Stage& stage, int x, int y) {
    const auto posted = Clock::now();
    stage.postFloor(x, y);
    return microsecondsBetween(posted, stage.motionTo(x, y, 0));
}

// Runs the measured calls and the floor, alternating, on `stage` and prints the figures.
void measureCalls(Stage& stage, int rounds) {
    Rig rig(stage, defaultBatchIntervalMs);
    const DisplayInfo screen = rig.screen();
    auto& tablet = rig.tablet();

    // Positions that differ from one round to the next, so every motion is a real one; three
    // spans side by side on the display, one per motion of a round.
    const auto& frame = screen.frame;
    const int span = std::min(1000, int(frame.width - 200) / 3);
    const int y = int(frame.y + frame.height / 2);
    const auto xFor = [&](int round, int spanIndex) { return int(frame.x) + 100 + round % span + spanIndex * span; };
    const auto sample = [&](ContactPhase phase, int x) { return rig.sample(phase, x, y); };
    const auto throughTablet = [&](std::function<void(ClientSessionCoordinator&)> input,
                                   const std::function<Clock::time_point()>& arrival,
                                   std::chrono::microseconds phase = {}) {
        std::this_thread::sleep_for(rest + phase);
        tablet.call(std::move(input));
        const auto arrived = arrival();
        return microsecondsBetween(tablet.started(), arrived);
    };

    // A moved sample meets the batch interval at whatever moment the user's finger moves: a
    // fixed cadence would land every call at one phase of it.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> phaseUs(0, batchIntervalUs - 1);
    std::vector<double> floors, began, button, moved;
    for (int round = -warmUpRounds; round < rounds; ++round) {
        const bool kept = round >= 0;
        std::this_thread::sleep_for(rest);
        const auto floor = floorLatency(stage, xFor(round + warmUpRounds, 0), y);

        // Within a pixel: the normalised position comes back through the display's frame.
        const int beganX = xFor(round + warmUpRounds, 1);
        const auto beganLatency =
            throughTablet([&](ClientSessionCoordinator& c) { c.submit(sample(ContactPhase::began, beganX)); },
                          [&] { return stage.motionTo(beganX, y, 1); });

        const auto action = round % 2 == 0 ? ButtonAction::down : ButtonAction::up;
        const auto buttonLatency =
            throughTablet([&](ClientSessionCoordinator& c) { c.sendButton(MouseButton::left, action, 1); },
                          [&] { return stage.button(action); });

        const int movedX = xFor(round + warmUpRounds, 2);
        const auto movedLatency =
            throughTablet([&](ClientSessionCoordinator& c) { c.submit(sample(ContactPhase::moved, movedX)); },
                          [&] { return stage.motionTo(movedX, y, 1); }, std::chrono::microseconds(phaseUs(random)));
        if (!kept) continue;
        floors.push_back(floor);
        began.push_back(beganLatency);
        button.push_back(buttonLatency);
        moved.push_back(movedLatency);
    }

    std::printf("End-to-end latency, tablet call to the event at %s, %d rounds of each, alternating\n",
                stage.listenerName(), rounds);
    report(stage.floorName(), floors);
    report("immediate: submit(began), absolute", began);
    report("immediate: sendButton", button);
    report("motion: submit(moved), random phase", moved, "   (merges within the batch interval by design)");
    const auto f = percentiles(floors);
    const auto b = percentiles(began);
    const auto k = percentiles(button);
    std::printf("immediate path minus the floor: began p50 %+.1f us, p99 %+.1f us; button p50 %+.1f us, p99 %+.1f us\n",
                b.p50 - f.p50, b.p99 - f.p99, k.p50 - f.p50, k.p99 - f.p99);
    std::printf("immediate path / floor: began p50 %.2f, p99 %.2f; button p50 %.2f, p99 %.2f\n", b.p50 / f.p50,
                b.p99 / f.p99, k.p50 / f.p50, k.p99 / f.p99);
}

struct StrokeFigures {
    std::vector<double> latencies; // per sample, from submit to the listener
    double batchesPerSecond = 0;   // the motions the listener saw, one per pointer batch
};

// Posts one sample of a stroke at pixel (x, y) and, where `submitted` is given, sets it to when
// it was posted, before the stroke's next sample is posted. The stroke's end comes with no
// pixel, once the rest of it has been seen.
using StrokePoster = std::function<void(ContactPhase phase, int x, int y, Clock::time_point* submitted)>;

// The stroke through the tablet: each sample from its submit on the tablet's thread, which the
// stroke's end waits for, so that the submit times are read after they were written.
StrokePoster tabletStroke(Rig& rig) {
    return [&rig](ContactPhase phase, int x, int y, Clock::time_point* submitted) {
        auto& tablet = rig.tablet();
        if (phase == ContactPhase::ended) {
            tablet.onThread([](ClientSessionCoordinator& c) { c.submit(PointerSample{.phase = ContactPhase::ended}); });
            return;
        }
        tablet.call([sample = rig.sample(phase, x, y), submitted](ClientSessionCoordinator& c) {
            if (submitted != nullptr) *submitted = Clock::now();
            c.submit(sample);
        });
    };
}

// The same stroke posted straight to the stage, at the same beat: a compositor that delivers
// motion by its frames costs a moving pointer more than one at rest, and this is that cost
// without the session.
StrokePoster bareStroke(Stage& stage) {
    return [&stage](ContactPhase phase, int x, int y, Clock::time_point* submitted) {
        if (phase == ContactPhase::ended) return;
        if (submitted != nullptr) *submitted = Clock::now();
        stage.postFloor(x, y);
    };
}

// Strokes of samples at `hz` on `frame`, each sample's time off its beat by up to half a
// millisecond either way, as touch events reach a tablet app; left to right across the screen,
// so that each sample's latency is until the first motion at or past its pixel (a merged sample
// arrives with the one it merged into). At least `samples` samples in all.
StrokeFigures playStrokes(const Rect& frame, Stage& stage, double hz, int samples, const StrokePoster& post) {
    const int y = int(frame.y + frame.height / 2);
    const int left = int(frame.x) + 50;
    constexpr int step = 3; // pixels between samples: a sample's pixel is never its neighbour's
    const int perStroke = std::min(int(hz), (int(frame.width) - 100) / step);
    const auto period = std::chrono::duration<double>(1.0 / hz);
    std::mt19937 random(static_cast<unsigned>(hz));
    std::uniform_real_distribution<double> jitterUs(-500, 500);

    StrokeFigures figures;
    double strokeSeconds = 0;
    std::size_t motions = 0;
    while (static_cast<int>(figures.latencies.size()) < samples) {
        post(ContactPhase::began, left, y, nullptr);
        if (!stage.nextMotion(std::chrono::seconds(5))) throw std::runtime_error("a stroke's start did not arrive");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<Clock::time_point> submitted(static_cast<std::size_t>(perStroke));
        std::thread player([&] {
            const auto start = Clock::now() + std::chrono::milliseconds(5);
            for (int i = 0; i < perStroke; ++i) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<Clock::duration>(
                                period * (i + 1) + std::chrono::duration<double, std::micro>(jitterUs(random))));
                post(ContactPhase::moved, left + step * (i + 1), y, &submitted[static_cast<std::size_t>(i)]);
            }
        });
        const int last = left + step * perStroke;
        std::vector<std::pair<Clock::time_point, int>> arrivals;
        while (arrivals.empty() || arrivals.back().second < last - 1) {
            const auto motion = stage.nextMotion(std::chrono::seconds(5));
            if (!motion) break;
            arrivals.push_back(*motion);
        }
        player.join();
        post(ContactPhase::ended, last, y, nullptr);
        if (arrivals.empty() || arrivals.back().second < last - 1) throw std::runtime_error("a stroke did not arrive");
        std::size_t next = 0;
        for (int i = 0; i < perStroke; ++i) {
            // Within a pixel: the normalised position comes back through the display's frame.
            const int pixel = left + step * (i + 1) - 1;
            while (arrivals[next].second < pixel) ++next;
            figures.latencies.push_back(
                microsecondsBetween(submitted[static_cast<std::size_t>(i)], arrivals[next].first));
        }
        motions += arrivals.size();
        strokeSeconds += std::chrono::duration<double>(arrivals.back().first - arrivals.front().first).count();
        // The stroke's end leaves at once; what follows starts from rest.
        stage.nextMotion(std::chrono::milliseconds(200));
    }
    figures.batchesPerSecond = static_cast<double>(motions) / strokeSeconds;
    return figures;
}

// Continuous strokes through the tablet at 60, 120 and 240 Hz, at the default batch interval
// and at 4 ms, each figure over the floor measured just before it, and beside the same stroke
// posted bare just after it.
void measureStrokes(Stage& stage, int samples) {
    struct Stroke {
        std::int64_t intervalMs;
        double hz;
    };
    const Stroke strokes[] = {{8, 60}, {8, 120}, {8, 240}, {4, 240}};
    std::printf("Continuous strokes, each moved sample from submit to its event at %s, %d samples each; the "
                "floor before each (%s)\n",
                stage.listenerName(), samples, stage.floorName());
    for (const auto& stroke : strokes) {
        Rig rig(stage, stroke.intervalMs);
        const auto& frame = rig.screen().frame;
        std::vector<double> floors;
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(rest);
            floors.push_back(floorLatency(stage, int(frame.x) + 100 + i, int(frame.y + frame.height / 3)));
        }
        const auto floor = percentiles(floors);
        const auto figures = playStrokes(frame, stage, stroke.hz, samples, tabletStroke(rig));
        const auto p = percentiles(figures.latencies);
        const auto b = percentiles(playStrokes(frame, stage, stroke.hz, samples, bareStroke(stage)).latencies);
        // Where samples outnumber batches, the median sits between those that left at once
        // and those that waited for the next sample: the share of the first tells them apart.
        const auto prompt = std::count_if(figures.latencies.begin(), figures.latencies.end(),
                                          [&](double latency) { return latency - floor.p50 <= 1000; });
        std::printf("%3.0f Hz, interval %lld ms: floor p50 %6.1f us; over it p50 %+8.1f us  p90 %+8.1f us  p99 "
                    "%+8.1f us; %3.0f%% within 1 ms; %5.1f batches/s (at most %lld)\n",
                    stroke.hz, static_cast<long long>(stroke.intervalMs), floor.p50, p.p50 - floor.p50,
                    p.p90 - floor.p50, p.p99 - floor.p50,
                    100.0 * static_cast<double>(prompt) / static_cast<double>(figures.latencies.size()),
                    figures.batchesPerSecond, static_cast<long long>(1000 / stroke.intervalMs));
        std::printf("    the same stroke posted bare: p50 %6.1f us  p99 %6.1f us; the tablet's over it p50 %+8.1f us  "
                    "p99 %+8.1f us; tablet / bare p50 %.2f  p99 %.2f\n",
                    b.p50, b.p99, p.p50 - b.p50, p.p99 - b.p99, p.p50 / b.p50, p.p99 / b.p99);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* x11 = std::getenv("QUILLSWAY_TEST_DISPLAY");
    const char* wayland = std::getenv("QUILLSWAY_TEST_WAYLAND_DISPLAY");
    const char* plasma = std::getenv("QUILLSWAY_TEST_KDE_DISPLAY");
    const char* plasmaApplications = std::getenv("QUILLSWAY_TEST_KDE_APPLICATIONS");
    const auto gnome = PortalDesktop::gnome();
    const auto plasmaPortal = PortalDesktop::plasma();
    if ((x11 == nullptr && wayland == nullptr && plasma == nullptr && !gnome) || rounds < 1) {
        std::fprintf(stderr, "usage: QUILLSWAY_TEST_DISPLAY=:N QUILLSWAY_TEST_WAYLAND_DISPLAY=SOCKET "
                             "QUILLSWAY_TEST_KDE_DISPLAY=SOCKET QUILLSWAY_TEST_KDE_APPLICATIONS=FOLDER "
                             "QUILLSWAY_TEST_KDE_BUS=ADDRESS QUILLSWAY_TEST_GNOME_DISPLAY=SOCKET "
                             "QUILLSWAY_TEST_GNOME_BUS=ADDRESS QUILLSWAY_TEST_GNOME_CONSENT=COMMAND latency_e2e "
                             "[rounds]; any display may be left out; scripts/bench-e2e.sh gives it all\n");
        return 2;
    }
    bool first = true;
    const auto run = [&](Stage& stage) {
        if (!first) std::printf("\n");
        first = false;
        measureCalls(stage, rounds);
        std::printf("\n");
        measureStrokes(stage, rounds);
    };
    if (x11 != nullptr) {
        X11Stage stage(x11);
        run(stage);
    }
    if (wayland != nullptr) {
        auto stage = wlrootsStage(wayland);
        run(stage);
    }
    if (plasma != nullptr && plasmaApplications != nullptr) {
        if (!grantKWinFakeInput(plasma, plasmaApplications)) throw std::runtime_error("KWin granted no fake input");
        auto stage = plasmaStage(plasma);
        run(stage);
    }
    for (const auto& desktop : {gnome, plasmaPortal}) {
        if (!desktop) continue;
        auto stage = portalStage(*desktop);
        run(stage);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "latency_e2e: %s\n", error.what());
    return 1;
}
