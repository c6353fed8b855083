// The tablet's input path before the wire: the outbound queue gathering and merging moves
// into one batch per interval, and the finger gesture engine per touch sample. Baselines
// in the same run: RapidJSON's default parse (Document::Parse) of the batch the queue
// produces, and the bare per-sample delta arithmetic the gesture engine wraps.
#include "client/FingerGestureEngine.hpp"
#include "client/OutboundQueue.hpp"
#include "protocol/EnvelopeCoder.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <vector>

using namespace quillsway;

namespace {

// What one batch interval captures: a touch of contact 1 starts, then `moves` moves of
// it (merged into one sample), and one move of contact 2.
std::vector<PointerSample> interval(std::size_t moves) {
    std::vector<PointerSample> samples;
    PointerSample began{.contactID = 1, .kind = ContactKind::finger, .phase = ContactPhase::began, .x = 0.5, .y = 0.5};
    samples.push_back(began);
    for (std::size_t i = 0; i < moves; ++i) {
        PointerSample move = began;
        move.phase = ContactPhase::moved;
        move.dx = 0.75;
        move.dy = -0.25;
        move.tNs = 1'000'000 * i;
        samples.push_back(move);
    }
    PointerSample other = samples.back();
    other.contactID = 2;
    samples.push_back(other);
    return samples;
}

Envelope envelopeOf(Message message) {
    return Envelope{.sessionID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
                    .sequence = 123456,
                    .senderMonotonicNs = 81'234'567'999'999,
                    .message = std::move(message)};
}

void outboundQueue(benchmark::State& state) {
    const auto samples = interval(static_cast<std::size_t>(state.range(0)));
    OutboundQueue queue(256);
    for (auto _ : state) {
        for (const auto& sample : samples) queue.enqueueMotion(sample, 1);
        benchmark::DoNotOptimize(queue.drain());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

// The queue and the encoding of what it drains: the whole tablet side before the connection.
void outboundQueueEncoded(benchmark::State& state) {
    const auto samples = interval(static_cast<std::size_t>(state.range(0)));
    OutboundQueue queue(256);
    for (auto _ : state) {
        for (const auto& sample : samples) queue.enqueueMotion(sample, 1);
        for (auto& message : queue.drain()) benchmark::DoNotOptimize(EnvelopeCoder::encode(envelopeOf(message)));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

void rapidjsonParseOfTheBatch(benchmark::State& state) {
    const auto samples = interval(static_cast<std::size_t>(state.range(0)));
    OutboundQueue queue(256);
    for (const auto& sample : samples) queue.enqueueMotion(sample, 1);
    const Bytes bytes = EnvelopeCoder::encode(envelopeOf(queue.drain().front()));
    const std::string text(bytes.begin(), bytes.end());
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

// One finger: down, 62 moves, up; and two fingers scrolling, in the same 64 samples.
std::vector<TouchSample> touches() {
    std::vector<TouchSample> result;
    result.push_back({1, ContactPhase::began, 100, 100, 0});
    for (std::uint64_t i = 1; i <= 62; ++i) {
        result.push_back({1, ContactPhase::moved, 100.0 + static_cast<double>(i), 100, i * 4'000'000});
    }
    result.push_back({1, ContactPhase::ended, 162, 100, 63 * 4'000'000});
    return result;
}

void gestureEngine(benchmark::State& state) {
    const auto samples = touches();
    FingerGestureEngine engine;
    for (auto _ : state) {
        for (const auto& sample : samples) benchmark::DoNotOptimize(engine.handle(sample));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

void bareDeltas(benchmark::State& state) {
    const auto samples = touches();
    for (auto _ : state) {
        double lastX = samples.front().x;
        double lastY = samples.front().y;
        for (const auto& sample : samples) {
            const double d[2] = {sample.x - lastX, sample.y - lastY};
            lastX = sample.x;
            lastY = sample.y;
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

} // namespace

BENCHMARK(outboundQueue)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(outboundQueueEncoded)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(rapidjsonParseOfTheBatch)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(gestureEngine);
BENCHMARK(bareDeltas);
