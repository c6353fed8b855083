// The latency a user feels: from the tablet's call to the X server delivering the
// resulting event to another X client. One process holds the computer side as the app
// composes it (ServerHost on its network thread, posting through XTest) and a paired
// tablet coordinator on a thread of its own, over loopback TLS; the main thread is the
// listening X client. Beside it, alternating round by round so that both see the same
// load, the floor: the same listener receiving an XTestFakeMotionEvent posted directly.
// Runs on the X server named in QUILLSWAY_TEST_DISPLAY (scripts/bench-e2e.sh starts one);
// DISPLAY is never driven, it may be somebody's desktop. Every wait is bounded.
#include "X11EventSink.hpp"
#include "X11Observer.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "input/EventPostingInjector.hpp"
#include "session/ServerHost.hpp"
#include "session/SystemClock.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "transport/ConnectionFactory.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillsway;
using namespace quillsway::bench;

namespace {

const Uuid macID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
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
        store_->registerDevice(macID, "Bench", tabletKey);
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

} // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* name = std::getenv("QUILLSWAY_TEST_DISPLAY");
    if (name == nullptr || rounds < 1) {
        std::fprintf(stderr, "usage: QUILLSWAY_TEST_DISPLAY=:N latency_e2e [rounds]; scripts/bench-e2e.sh gives it "
                             "an X server\n");
        return 2;
    }
    Listener listener(name);
    BarePoster bare(name);
    const DisplayInfo screen{1, "Screen", {0, 0, double(listener.width()), double(listener.height())}, 1, true};

    ServerHost host({ServerSessionCoordinator::Configuration(macID, "Bench", "1.0"),
                     std::make_shared<EventPostingInjector>(std::make_shared<X11EventSink>(name)), memoryStore(),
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
        client.connect(*ConnectionFactory::endpoint("127.0.0.1", port), macID, std::nullopt);
    });
    if (active.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the session did not start");
    }

    // Positions that differ from one round to the next, so every motion is a real one.
    const int y = listener.height() / 2;
    const auto xFor = [&](int round, int offset) { return 100 + (round % 1000) + offset; };
    const auto sample = [&](ContactPhase phase, int x) {
        PointerSample s;
        s.phase = phase;
        s.x = double(x) / listener.width();
        s.y = double(y) / listener.height();
        return s;
    };
    // Within a pixel: the normalised position comes back through the display's frame.
    const auto motionNear = [&](int x) {
        return [x, y](const XEvent& event) {
            return event.type == MotionNotify && std::abs(event.xmotion.x_root - x) <= 1 &&
                   std::abs(event.xmotion.y_root - y) <= 1;
        };
    };
    const auto throughTablet = [&](std::function<void(ClientSessionCoordinator&)> input,
                                   const std::function<bool(const XEvent&)>& wanted) {
        std::this_thread::sleep_for(rest);
        tablet.call(std::move(input));
        const auto arrived = listener.waitFor(wanted);
        return microsecondsBetween(tablet.started(), arrived);
    };

    std::vector<double> floor, began, button, moved;
    for (int round = -warmUpRounds; round < rounds; ++round) {
        const bool kept = round >= 0;
        std::this_thread::sleep_for(rest);
        const int x = xFor(round + warmUpRounds, 0);
        const auto posted = Clock::now();
        bare.move(x, y);
        const auto floorLatency = microsecondsBetween(posted, listener.waitForMotionTo(x, y));

        const int beganX = xFor(round + warmUpRounds, 1000);
        const auto beganLatency = throughTablet(
            [&](ClientSessionCoordinator& c) { c.submit(sample(ContactPhase::began, beganX)); }, motionNear(beganX));

        const auto action = round % 2 == 0 ? ButtonAction::down : ButtonAction::up;
        const int buttonType = action == ButtonAction::down ? ButtonPress : ButtonRelease;
        const auto buttonLatency =
            throughTablet([&](ClientSessionCoordinator& c) { c.sendButton(MouseButton::left, action, 1); },
                          [&](const XEvent& event) { return event.type == buttonType; });

        const int movedX = xFor(round + warmUpRounds, 2000);
        const auto movedLatency = throughTablet(
            [&](ClientSessionCoordinator& c) { c.submit(sample(ContactPhase::moved, movedX)); }, motionNear(movedX));
        if (!kept) continue;
        floor.push_back(floorLatency);
        began.push_back(beganLatency);
        button.push_back(buttonLatency);
        moved.push_back(movedLatency);
    }
    tablet.call([](ClientSessionCoordinator& c) { c.sendButton(MouseButton::left, ButtonAction::up, 1); });

    std::printf("End-to-end latency, tablet call to the event at another X client, %d rounds of each, alternating\n",
                rounds);
    report("floor: XTestFakeMotionEvent + XFlush", floor);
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
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "latency_e2e: %s\n", error.what());
    return 1;
}
