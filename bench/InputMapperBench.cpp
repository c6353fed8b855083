// Mapping a batch of 64 samples, absolute and relative, beside the bare affine arithmetic
// of the same samples with neither finiteness checks nor clamping.
#include "input/InputMapper.hpp"

#include <benchmark/benchmark.h>

#include <array>

using namespace quillsway;

namespace {

// The target display is 1920 by 1080 at the origin, and all three benchmarks share it.
constexpr Rect display{0, 0, 1920, 1080};

// x runs from -0.1 to 1.1 and y from 1 down to 0, so some samples fall outside the unit square.
// For example, i = 0 gives (-0.1, 1) and i = 63 gives (1.1, 0).
std::array<Point, 64> samples() {
    std::array<Point, 64> result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double t = static_cast<double>(i) / 63.0;
        result[i] = {t * 1.2 - 0.1, 1.0 - t};
    }
    return result;
}

void bareAffine(benchmark::State& state) {
    const auto batch = samples();
    // The 4:3 rectangle comes from fit on the display, and the loop then applies the plain
    // scale-and-offset without any checks.
    const Rect target = InputMapper::fit(4.0 / 3.0, display);
    for (auto _ : state) {
        for (const Point s : batch) {
            Point p{target.x + s.x * target.width, target.y + s.y * target.height};
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

void absoluteMap(benchmark::State& state) {
    const auto batch = samples();
    // The mapping is built once outside the loop, so only map() is timed per sample.
    const auto mapping = InputMapper::absoluteMapping(display, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0);
    for (auto _ : state) {
        for (const Point s : batch) {
            auto p = mapping.map(s.x, s.y);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

void relativeMove(benchmark::State& state) {
    const auto batch = samples();
    for (auto _ : state) {
        // The pointer is reset to the display centre at each iteration, so every pass sees the
        // same path.
        Point pointer{960, 540};
        for (const Point s : batch) {
            // The deltas run from -24 to +24 in x, since -0.1 * 40 - 20 = -24 and 1.1 * 40 - 20 =
            // 24, and from +20 down to -20 in y. Each result feeds the next call.
            pointer = InputMapper::applyRelative(pointer, s.x * 40 - 20, s.y * 40 - 20, display);
            benchmark::DoNotOptimize(pointer);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

} // namespace

// Each figure counts 64 items per iteration, so the reported rates are per sample.
BENCHMARK(bareAffine)->Name("bareAffine/64");
BENCHMARK(absoluteMap)->Name("AbsoluteMapping/map/64");
BENCHMARK(relativeMove)->Name("InputMapper/applyRelative/64");
