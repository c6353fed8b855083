// The cost of one motion posted through the injector and the wlroots virtual-input sink,
// beside a bare motion_absolute + frame + flush from a minimal client on its own virtual
// pointer, against the same compositor in the same run. Needs the headless sway of
// scripts/with-test-services.sh (QUILLSWAY_TEST_WAYLAND_DISPLAY).
#include "WlrVirtualInputSink.hpp"
#include "input/EventPostingInjector.hpp"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <benchmark/benchmark.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct BareClient {
    wl_display* display = wl_display_connect(compositor());
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;

    BareClient() {
        static const wl_registry_listener listener = {
            .global =
                [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                    auto& client = *static_cast<BareClient*>(data);
                    if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat == nullptr) {
                        client.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
                        client.manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
                    }
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    }
    ~BareClient() {
        zwlr_virtual_pointer_v1_destroy(pointer);
        zwlr_virtual_pointer_manager_v1_destroy(manager);
        wl_seat_destroy(seat);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
    }
};

void bareMotionAbsolute(benchmark::State& state) {
    BareClient client;
    Pacer pacer;
    std::int64_t motion = 0;
    for (auto _ : state) {
        const std::uint32_t x = static_cast<std::uint32_t>(100 + motion % 500);
        zwlr_virtual_pointer_v1_motion_absolute(client.pointer, 0, x, 300, 2880, 1080);
        zwlr_virtual_pointer_v1_frame(client.pointer);
        wl_display_flush(client.display);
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
