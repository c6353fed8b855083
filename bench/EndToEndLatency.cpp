// The latency a user feels: from the tablet's call to the X server delivering the
// resulting event to another X client. One process holds the computer side as the app
// composes it (ServerHost on its network thread, posting through XTest), a paired tablet
// coordinator on a thread of its own over loopback TLS, and a listener: an X client
// with a window over the whole screen, timestamping each event as it arrives. Beside it,
// in the same run, the floor: the same listener receiving an XTestFakeMotionEvent posted
// directly. Runs on the X server named in QUILLSWAY_TEST_DISPLAY (scripts/bench-e2e.sh
// starts one); DISPLAY is never driven, it may be somebody's desktop.
#include "X11EventSink.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "input/EventPostingInjector.hpp"
#include "pairing/DeviceKey.hpp"
#include "session/ServerHost.hpp"
#include "session/SystemClock.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "transport/ConnectionFactory.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillsway;
using Clock = std::chrono::steady_clock;

namespace {

const Uuid macID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
const Uuid tabletID = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");
const Bytes tabletKey(32, 0xA1);

// Samples never come faster than the computer's rate limit allows for long.
constexpr auto pacing = std::chrono::microseconds(1500);
constexpr auto eventLimit = std::chrono::seconds(1);

std::shared_ptr<DeviceStore> memoryStore() {
    return std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                         std::make_unique<InMemoryMetadataStore>());
}

// Another X client: a window over the whole screen, and every pointer event it receives
// with the time it arrived.
class Listener {
public:
    struct Arrival {
        int type;
        int x, y;
        Clock::time_point at;
    };

    explicit Listener(const char* name) : display_(XOpenDisplay(name)) {
        if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
        const int screen = DefaultScreen(display_);
        width = DisplayWidth(display_, screen);
        height = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        const Window window = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, window);
        XFlush(display_);
        thread_ = std::thread([this] { listen(); });
        if (!await([](const Arrival& a) { return a.type == MapNotify; })) throw std::runtime_error("window not mapped");
    }
    ~Listener() {
        stopping_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

    // The arrival time of the first event from now on that `wanted` accepts.
    std::optional<Clock::time_point> await(const std::function<bool(const Arrival&)>& wanted) {
        std::unique_lock lock(lock_);
        const auto deadline = Clock::now() + eventLimit;
        while (true) {
            for (; seen_ < arrivals_.size(); ++seen_) {
                if (wanted(arrivals_[seen_])) return arrivals_[seen_++].at;
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && seen_ == arrivals_.size()) {
                return std::nullopt;
            }
        }
    }
    // Forgets what arrived so far.
    void skip() {
        std::lock_guard lock(lock_);
        seen_ = arrivals_.size();
    }

    int width = 0;
    int height = 0;

private:
    void listen() {
        pollfd probe{ConnectionNumber(display_), POLLIN, 0};
        while (!stopping_) {
            if (XPending(display_) == 0 && ::poll(&probe, 1, 20) <= 0) continue;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const auto at = Clock::now();
                Arrival arrival{event.type, 0, 0, at};
                if (event.type == MotionNotify) arrival = {event.type, event.xmotion.x_root, event.xmotion.y_root, at};
                if (event.type == ButtonPress || event.type == ButtonRelease) {
                    arrival = {event.type, event.xbutton.x_root, event.xbutton.y_root, at};
                }
                std::lock_guard lock(lock_);
                arrivals_.push_back(arrival);
                changed_.notify_all();
            }
        }
    }

    Display* display_;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Arrival> arrivals_;
    std::size_t seen_ = 0;
};

struct Figures {
    std::vector<double> us;
    int lost = 0;

    double percentile(double p) {
        if (us.empty()) return 0;
        std::sort(us.begin(), us.end());
        return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
    }
};

// Runs `trigger(i)` `count` times; each must bring an event `expected(i)` accepts.
Figures measure(Listener& listener, int count, const std::function<Clock::time_point(int)>& trigger,
                const std::function<bool(const Listener::Arrival&, int)>& expected) {
    Figures figures;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(pacing);
        listener.skip();
        const auto start = trigger(i);
        const auto arrived = listener.await([&](const Listener::Arrival& a) { return expected(a, i); });
        if (!arrived) {
            ++figures.lost;
            continue;
        }
        figures.us.push_back(std::chrono::duration<double, std::micro>(*arrived - start).count());
    }
    return figures;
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
        call([this] { client_->disconnect(); });
        work_.reset();
        thread_.join();
    }

    // Runs `work` on the tablet's thread and waits for it.
    template <typename Work>
    std::invoke_result_t<Work> call(Work work) {
        std::promise<decltype(work())> done;
        auto result = done.get_future();
        asio::post(io_, [&] {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        });
        return result.get();
    }

    ClientSessionCoordinator& client() { return *client_; }

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::shared_ptr<DeviceStore> store_ = memoryStore();
    std::shared_ptr<ClientSessionCoordinator> client_;
    std::thread thread_;
};

void report(const char* name, Figures& figures, const char* note = "") {
    std::printf("%-34s p50 %8.1f us   p99 %8.1f us   (%zu events, %d lost)%s\n", name, figures.percentile(0.5),
                figures.percentile(0.99), figures.us.size(), figures.lost, note);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* displayName = std::getenv("QUILLSWAY_TEST_DISPLAY");
    if (displayName == nullptr || count < 1) {
        std::fprintf(stderr,
                     "usage: QUILLSWAY_TEST_DISPLAY=:N latency_e2e [events-per-figure]  (scripts/bench-e2e.sh)\n");
        return 2;
    }
    Listener listener(displayName);
    const DisplayInfo screen{1, "Screen", {0, 0, double(listener.width), double(listener.height)}, 1, true};

    auto injector = std::make_shared<EventPostingInjector>(std::make_shared<X11EventSink>(displayName));
    ServerHost host({ServerSessionCoordinator::Configuration(macID, "Bench", "1.0"), injector, memoryStore(),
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
    tablet.call([&] {
        auto& client = tablet.client();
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
        std::fprintf(stderr, "latency_e2e: the session did not start\n");
        return 1;
    }

    // Two points far apart, so that every event is a real move.
    auto pointX = [&](int i) { return i % 2 == 0 ? listener.width / 4 : listener.width / 2; };
    const int pointY = listener.height / 2;
    auto atPoint = [&](const Listener::Arrival& a, int i) {
        return a.type == MotionNotify && std::abs(a.x - pointX(i)) <= 1 && std::abs(a.y - pointY) <= 1;
    };
    auto sample = [&](ContactPhase phase, int i) {
        PointerSample s;
        s.phase = phase;
        s.x = double(pointX(i)) / listener.width;
        s.y = double(pointY) / listener.height;
        return s;
    };
    auto throughTablet = [&](std::function<void()> work) {
        return tablet.call([&] {
            const auto start = Clock::now();
            work();
            return start;
        });
    };

    Display* direct = XOpenDisplay(displayName);
    auto floor = measure(
        listener, count,
        [&](int i) {
            const auto start = Clock::now();
            XTestFakeMotionEvent(direct, -1, pointX(i), pointY, CurrentTime);
            XFlush(direct);
            return start;
        },
        atPoint);
    auto began = measure(
        listener, count,
        [&](int i) { return throughTablet([&] { tablet.client().submit(sample(ContactPhase::began, i)); }); }, atPoint);
    auto button = measure(
        listener, count,
        [&](int i) {
            const auto action = i % 2 == 0 ? ButtonAction::down : ButtonAction::up;
            return throughTablet([&] { tablet.client().sendButton(MouseButton::left, action, 1); });
        },
        [](const Listener::Arrival& a, int i) { return a.type == (i % 2 == 0 ? ButtonPress : ButtonRelease); });
    auto moved = measure(
        listener, count,
        [&](int i) { return throughTablet([&] { tablet.client().submit(sample(ContactPhase::moved, i)); }); }, atPoint);
    XCloseDisplay(direct);

    std::printf("End-to-end latency, tablet call to the event at another X client (%d events each)\n", count);
    report("floor: XTestFakeMotionEvent", floor);
    report("immediate: submit(began), absolute", began);
    report("immediate: sendButton", button);
    report("motion: submit(moved)", moved, "   (waits for the 8 ms batch timer by design)");
    const double floor50 = floor.percentile(0.5);
    const double floor99 = floor.percentile(0.99);
    std::printf("immediate path over the floor:     began p50 +%.1f us (x%.2f), p99 +%.1f us; button p50 +%.1f us "
                "(x%.2f), p99 +%.1f us\n",
                began.percentile(0.5) - floor50, began.percentile(0.5) / floor50, began.percentile(0.99) - floor99,
                button.percentile(0.5) - floor50, button.percentile(0.5) / floor50, button.percentile(0.99) - floor99);
    host.shutdown("user");
    return floor.lost + began.lost + button.lost + moved.lost == 0 ? 0 : 1;
}
