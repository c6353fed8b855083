// The cost of one motion posted through the injector and the wlroots virtual-input sink,
// beside a bare motion_absolute + frame + flush from a minimal client on its own virtual
// pointer, against the same compositor in the same run. Needs the headless sway of
// scripts/with-test-services.sh (QUILLSWAY_TEST_WAYLAND_DISPLAY).
#include "WaylandBarePoster.hpp"
#include "input/EventPostingInjector.hpp"
#include "wayland/WlrVirtualInputSink.hpp"

#include <benchmark/benchmark.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quillsway;

namespace {

const char* compositor() { return std::getenv("QUILLSWAY_TEST_WAYLAND_DISPLAY"); }

// Both sides wait for the compositor every 64 motions on a connection of their own, so
// neither runs ahead of what the compositor handles; the wait is the same for both.
class Pacer {
public:
    Pacer() : display_(wl_display_connect(compositor())) {}
    ~Pacer() { wl_display_disconnect(display_); }
    void every64(std::int64_t motion) {
        if (motion % 64 == 63) wl_display_roundtrip(display_);
    }

private:
    wl_display* display_;
};

void bareMotionAbsolute(benchmark::State& state) {
    bench::WaylandBarePoster bare(compositor());
    Pacer pacer;
    std::int64_t motion = 0;
    for (auto _ : state) {
        const std::uint32_t x = static_cast<std::uint32_t>(100 + motion % 500);
        bare.move(x, 300, 2880, 1080);
        pacer.every64(motion++);
    }
    state.SetItemsProcessed(state.iterations());
}

void injectorMove(benchmark::State& state) {
    auto sink = std::make_shared<WlrVirtualInputSink>(compositor());
    if (!sink->isConnected()) {
        state.SkipWithError("the sink did not connect");
        return;
    }
    EventPostingInjector injector(sink);
    Pacer pacer;
    std::int64_t motion = 0;
    for (auto _ : state) {
        injector.move({double(100 + motion % 500), 300});
        pacer.every64(motion++);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    if (compositor() == nullptr) {
        std::fprintf(stderr, "bench_wayland_sink: run it through scripts/with-test-services.sh\n");
        return 0;
    }
    benchmark::RegisterBenchmark("bare motion_absolute + frame", bareMotionAbsolute);
    benchmark::RegisterBenchmark("injector move through WlrVirtualInputSink", injectorMove);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
