// The X11 sink beside the X server's own floors, in the same run, on the display named in
// QUILLSWAY_TEST_DISPLAY (scripts/bench.sh starts one through scripts/with-test-services.sh;
// DISPLAY is never driven, it may be somebody's desktop):
//   (a) the cost of one posted motion, EventPostingInjector::move through X11EventSink
//       (XTest and a flush), beside an XQueryPointer round trip and beside a bare
//       XTestFakeMotionEvent with XFlush on a connection of its own;
//   (b) the latency from posting a motion to a second client receiving its MotionNotify,
//       through the injector and sink, beside the same for the bare XTest call; the two
//       alternate, so both see the same server load.
// Every wait is bounded; a motion that does not arrive in time ends the program.
#include "X11Bench.hpp"
#include "input/EventPostingInjector.hpp"
#include "x11/X11EventSink.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

using namespace quillsway;
using namespace quillsway::bench;

namespace {

constexpr int costRounds = 20'000;
constexpr int latencyRounds = 2'000;
constexpr int warmUpRounds = 200;

double nanosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_x11_sink: %s\n", what);
    std::exit(1);
}

// Positions that differ from one round to the next, so every motion is a real one.
int xFor(int round) { return 100 + round % 1000; }

} // namespace

int main() try {
    const char* name = std::getenv("QUILLSWAY_TEST_DISPLAY");
    if (name == nullptr) {
        std::fprintf(stderr, "bench_x11_sink: needs QUILLSWAY_TEST_DISPLAY; run it through "
                             "scripts/with-test-services.sh (scripts/bench.sh does)\n");
        return 2;
    }
    auto sink = std::make_shared<X11EventSink>(name);
    if (!sink->isConnected()) fail("the sink cannot open the display");
    EventPostingInjector injector(sink);
    BarePoster bare(name);
    X11Observer listener(name);
    if (!listener.watchScreen()) fail("the listening window did not map");

    const auto costOf = [&](const std::function<void(int)>& post, int y) {
        for (int round = 0; round < warmUpRounds; ++round) post(round);
        arrival(listener, motionTo(xFor(warmUpRounds - 1), y));
        const auto start = Clock::now();
        for (int round = 0; round < costRounds; ++round) post(round);
        const double posting = nanosecondsSince(start) / costRounds;
        arrival(listener, motionTo(xFor(costRounds - 1), y));
        return std::pair{posting, nanosecondsSince(start) / costRounds};
    };
    const auto [sinkPost, sinkDelivered] = costOf([&](int round) { injector.move({double(xFor(round)), 300}); }, 300);
    const auto [barePost, bareDelivered] = costOf([&](int round) { bare.move(xFor(round), 301); }, 301);
    const auto start = Clock::now();
    for (int round = 0; round < costRounds; ++round) listener.pointer();
    const double roundTrip = nanosecondsSince(start) / costRounds;

    std::vector<double> sinkLatency;
    std::vector<double> bareLatency;
    for (int round = -warmUpRounds; round < latencyRounds; ++round) {
        const int x = xFor(round + warmUpRounds);
        auto posted = Clock::now();
        injector.move({double(x), 400});
        arrival(listener, motionTo(x, 400));
        if (round >= 0) sinkLatency.push_back(nanosecondsSince(posted) / 1000);
        posted = Clock::now();
        bare.move(x, 401);
        arrival(listener, motionTo(x, 401));
        if (round >= 0) bareLatency.push_back(nanosecondsSince(posted) / 1000);
    }
    const auto viaSink = percentiles(sinkLatency);
    const auto viaBare = percentiles(bareLatency);

    std::printf("(a) one posted motion, %d in a row: injector + X11 sink %.0f ns to post, %.0f ns until delivered; "
                "bare XTest + XFlush %.0f ns to post, %.0f ns until delivered; XQueryPointer round trip %.0f ns\n",
                costRounds, sinkPost, sinkDelivered, barePost, bareDelivered, roundTrip);
    std::printf("    sink / bare XTest: %.2f to post, %.2f until delivered; sink post / round trip: %.3f\n",
                sinkPost / barePost, sinkDelivered / bareDelivered, sinkPost / roundTrip);
    std::printf("(b) motion posted -> MotionNotify at another client, %d each, alternating: injector + X11 sink "
                "p50 %.1f us, p99 %.1f us; bare XTest p50 %.1f us, p99 %.1f us\n",
                latencyRounds, viaSink.p50, viaSink.p99, viaBare.p50, viaBare.p99);
    std::printf("    sink / bare XTest: p50 %.2f, p99 %.2f\n", viaSink.p50 / viaBare.p50, viaSink.p99 / viaBare.p99);
    return 0;
} catch (const std::exception& error) {
    fail(error.what());
}
