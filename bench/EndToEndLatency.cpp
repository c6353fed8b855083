// The latency a user feels: from the tablet's call to the display server delivering the
// resulting event to another client. One process holds the computer side as the app
// composes it (ServerHost on its network thread, posting through the platform's sink) and a
// paired tablet coordinator on a thread of its own, over loopback TLS; the main thread is
// the listening client. Beside it, alternating round by round so that both see the same
// load, the floor: the same listener receiving a motion that a bare client posts directly.
// Measures on the X server named in QUILLSWAY_TEST_DISPLAY (XTest; the session mapped to the
// whole screen) and then on the compositor named in QUILLSWAY_TEST_WAYLAND_DISPLAY (wlroots
// virtual pointer; the session mapped to its main output), each when it is set;
// scripts/bench-e2e.sh gives it both. DISPLAY and WAYLAND_DISPLAY are never driven, they may
// be somebody's desktop. Every wait is bounded.
#include "WaylandBarePoster.hpp"
#include "WaylandObserver.hpp"
#include "X11Bench.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "input/EventPostingInjector.hpp"
#include "server/ServerHost.hpp"
#include "session/SystemClock.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "transport/ConnectionFactory.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "wayland/WlrVirtualInputSink.hpp"
#include "x11/X11EventSink.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillsway;
using namespace quillsway::bench;

namespace {

const Uuid computerID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
const Uuid tabletID = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");
const Bytes tabletKey(32, 0xA1);
constexpr int warmUpRounds = 100;
// Every measured call starts from the same rest (which also keeps samples below the
// computer's rate limit): what follows an idle moment is what a touch meets.
constexpr auto rest = std::chrono::microseconds(500);

std::shared_ptr<DeviceStore> memoryStore() {
    return std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                         std::make_unique<InMemoryMetadataStore>());
}

double microsecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The tablet: its coordinator on a thread of its own, called there as an app would.
class Tablet {
public:
    Tablet() {
        ClientSessionCoordinator::Configuration configuration(tabletID, "Bench Pad", "1.0", "linux",
                                                              CaptureCapabilities{true, true, true, false});
        store_->registerDevice(computerID, "Bench", tabletKey);
        client_ = ClientSessionCoordinator::create(configuration, io_, store_, std::make_shared<SystemClock>(),
                                                   std::make_shared<DiagnosticsRecorder>());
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

private:
    X11Observer listener_;
    BarePoster bare_;
    std::shared_ptr<X11EventSink> sink_;
};

class WaylandStage final : public Stage {
public:
    // The virtual pointers come before the observer, so that its seat has a pointer to give it.
    explicit WaylandStage(const std::string& socket)
        : sink_(connectedSink(socket)),
          bare_(socket),
          displays_(enumerateWaylandDisplays(socket)),
          observer_(socket) {
        const auto main = std::find_if(displays_.begin(), displays_.end(), [](const auto& d) { return d.isMain; });
        if (main == displays_.end()) throw std::runtime_error("the compositor lists no main output");
        main_ = *main;
        layout_ = main_.frame;
        for (const auto& display : displays_) layout_ = layout_.united(display.frame);
    }

    const char* listenerName() const override { return "another Wayland client"; }
    const char* floorName() const override { return "floor: motion_absolute, frame, flush"; }
    std::shared_ptr<EventPostingInjector::Sink> sink() const override { return sink_; }
    DisplayInfo display() const override { return main_; }
    void postFloor(int x, int y) override {
        bare_.move(static_cast<std::uint32_t>(x - layout_.x), static_cast<std::uint32_t>(y - layout_.y),
                   static_cast<std::uint32_t>(layout_.width), static_cast<std::uint32_t>(layout_.height));
    }
    Clock::time_point motionTo(int x, int y, int within) override { return arrival(arrivesAt(x, y, within)); }
    Clock::time_point button(ButtonAction action) override {
        const std::string wanted = action == ButtonAction::down ? "press left" : "release left";
        return arrival([&](const std::string& event) { return event == wanted; });
    }

private:
    static std::shared_ptr<WlrVirtualInputSink> connectedSink(const std::string& socket) {
        auto sink = std::make_shared<WlrVirtualInputSink>(socket);
        if (!sink->isConnected()) throw std::runtime_error("the virtual-input sink did not connect");
        return sink;
    }
    Clock::time_point arrival(const std::function<bool(const std::string&)>& wanted) {
        const auto arrived = observer_.arrivalOf(wanted);
        if (!arrived) throw std::runtime_error("an event did not arrive within 5 s");
        return *arrived;
    }

    std::shared_ptr<WlrVirtualInputSink> sink_;
    WaylandBarePoster bare_;
    std::vector<DisplayInfo> displays_;
    WaylandObserver observer_;
    DisplayInfo main_;
    Rect layout_;
};

// Runs the measured calls and the floor, alternating, on `stage` and prints the figures.
void measure(Stage& stage, int rounds) {
    const DisplayInfo screen = stage.display();
    ServerHost host({ServerSessionCoordinator::Configuration(computerID, "Bench", "1.0"),
                     std::make_shared<EventPostingInjector>(stage.sink()), memoryStore(),
                     [screen] { return std::vector{screen}; }, [] { return true; }, std::make_shared<SystemClock>()});
    host.deviceStore()->registerDevice(tabletID, "Bench Pad", tabletKey);
    std::promise<std::uint16_t> listening;
    host.setListenerEventHandler([&, once = false](const ServiceAdvertiser::Event& event) mutable {
        if (const auto* ready = std::get_if<ServiceAdvertiser::Event::Ready>(&event.value); ready && !once) {
            once = true;
            listening.set_value(ready->port);
        }
    });
    host.updateListener({"Bench", 0, false}, std::nullopt);
    host.startThread();
    const auto port = listening.get_future().get();

    Tablet tablet;
    std::promise<void> active;
    tablet.call([&](ClientSessionCoordinator& client) {
        client.setEventHandler([&, started = false](const ClientSessionCoordinator::Event& event) mutable {
            if (std::holds_alternative<ClientSessionCoordinator::Event::DisplaysChanged>(event.value)) {
                client.configureMapping({1, PointerMode::absolute, screen.id, Rect::unitSquare, AspectMode::stretch,
                                         screen.frame.width / screen.frame.height});
                client.requestStart();
            } else if (const auto* state = std::get_if<ClientSessionCoordinator::Event::StateChanged>(&event.value);
                       state && state->state == SessionState::active && !started) {
                started = true;
                active.set_value();
            }
        });
        client.connect(*ConnectionFactory::endpoint("127.0.0.1", port), computerID, std::nullopt);
    });
    if (active.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the session did not start");
    }

    // Positions that differ from one round to the next, so every motion is a real one; three
    // spans side by side on the display, one per motion of a round.
    const auto& frame = screen.frame;
    const int span = std::min(1000, int(frame.width - 200) / 3);
    const int y = int(frame.y + frame.height / 2);
    const auto xFor = [&](int round, int spanIndex) { return int(frame.x) + 100 + round % span + spanIndex * span; };
    const auto sample = [&](ContactPhase phase, int x) {
        PointerSample s;
        s.phase = phase;
        s.x = (x - frame.x) / frame.width;
        s.y = (y - frame.y) / frame.height;
        return s;
    };
    const auto throughTablet = [&](std::function<void(ClientSessionCoordinator&)> input,
                                   const std::function<Clock::time_point()>& arrival) {
        std::this_thread::sleep_for(rest);
        tablet.call(std::move(input));
        const auto arrived = arrival();
        return microsecondsBetween(tablet.started(), arrived);
    };

    std::vector<double> floor, began, button, moved;
    for (int round = -warmUpRounds; round < rounds; ++round) {
        const bool kept = round >= 0;
        std::this_thread::sleep_for(rest);
        const int x = xFor(round + warmUpRounds, 0);
        const auto posted = Clock::now();
        stage.postFloor(x, y);
        const auto floorLatency = microsecondsBetween(posted, stage.motionTo(x, y, 0));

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
                          [&] { return stage.motionTo(movedX, y, 1); });
        if (!kept) continue;
        floor.push_back(floorLatency);
        began.push_back(beganLatency);
        button.push_back(buttonLatency);
        moved.push_back(movedLatency);
    }
    tablet.call([](ClientSessionCoordinator& c) { c.sendButton(MouseButton::left, ButtonAction::up, 1); });

    std::printf("End-to-end latency, tablet call to the event at %s, %d rounds of each, alternating\n",
                stage.listenerName(), rounds);
    report(stage.floorName(), floor);
    report("immediate: submit(began), absolute", began);
    report("immediate: sendButton", button);
    report("motion: submit(moved)", moved, "   (waits for the 8 ms batch timer by design)");
    const auto f = percentiles(floor);
    const auto b = percentiles(began);
    const auto k = percentiles(button);
    std::printf("immediate path minus the floor: began p50 %+.1f us, p99 %+.1f us; button p50 %+.1f us, p99 %+.1f us\n",
                b.p50 - f.p50, b.p99 - f.p99, k.p50 - f.p50, k.p99 - f.p99);
    std::printf("immediate path / floor: began p50 %.2f, p99 %.2f; button p50 %.2f, p99 %.2f\n", b.p50 / f.p50,
                b.p99 / f.p99, k.p50 / f.p50, k.p99 / f.p99);
    host.shutdown("user");
}

} // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* x11 = std::getenv("QUILLSWAY_TEST_DISPLAY");
    const char* wayland = std::getenv("QUILLSWAY_TEST_WAYLAND_DISPLAY");
    if ((x11 == nullptr && wayland == nullptr) || rounds < 1) {
        std::fprintf(stderr, "usage: QUILLSWAY_TEST_DISPLAY=:N QUILLSWAY_TEST_WAYLAND_DISPLAY=SOCKET latency_e2e "
                             "[rounds]; either display may be left out; scripts/bench-e2e.sh gives it both\n");
        return 2;
    }
    if (x11 != nullptr) {
        X11Stage stage(x11);
        measure(stage, rounds);
    }
    if (wayland != nullptr) {
        if (x11 != nullptr) std::printf("\n");
        WaylandStage stage(wayland);
        measure(stage, rounds);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "latency_e2e: %s\n", error.what());
    return 1;
}
