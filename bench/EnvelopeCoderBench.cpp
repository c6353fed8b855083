// Envelope encoding and decoding of pointer batches, beside the bare RapidJSON
// parse (Document::Parse) of the same bytes.
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/PayloadValidator.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace quillsway;

namespace {

// Counts every call to the replaced operator new in the process. It is relaxed because only totals
// read after the timed loops are used, not any ordering with other memory.
std::atomic<std::size_t> allocations{0};

} // namespace

// Counts heap allocations made through operator new (the decoded envelope's own).
// GCC flags free() on memory from this replacement new, which is exactly its pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // The count rises before the allocation, so a request that ends in std::bad_alloc is still
    // counted.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new must not return, so a zero-byte request asks
    // for one byte instead.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both the plain and the sized delete hand the block back to free, which pairs with the malloc
// above.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size and frees exactly as the plain form does.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void reportAllocations(benchmark::State& state, std::size_t before) {
    // The counter is the allocation count since `before`, and kAvgIterations makes the library
    // divide it by the iteration count. For example, 640 allocations over 10 iterations report 64.
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// Every optional field present, with the digits real captured values carry.
Envelope batchEnvelope(std::size_t sampleCount) {
    // The batch starts empty and gets one sample per requested count: 1, 8 or 64.
    PointerBatch batch{3, {}};
    for (std::size_t i = 0; i < sampleCount; ++i) {
        // t grows by 1/7 per sample, so each sample's coordinates, tilt values and time differ
        // from the last. For example, i = 7 gives t = 1 and x = 0.1334567.
        const double t = static_cast<double>(i) / 7.0;
        // Contact IDs cycle 0, 1, 2, and the timestamps rise by a fixed step per sample.
        batch.samples.push_back(PointerSample{static_cast<std::uint32_t>(i % 3), ContactKind::pencil,
                                              ContactPhase::moved, 0.1234567 + t / 100, 0.7654321 - t / 100,
                                              1.0 / 3.0 + t, -2.0 / 3.0 - t, 0.4567, 1.0471975511965976,
                                              -0.7853981633974483, 81'234'567'890'123 + i * 4'166'667});
    }
    // The session ID is parsed from a fixed literal, so every run encodes the same header bytes.
    return Envelope{.sessionID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
                    .sequence = 123456,
                    .senderMonotonicNs = 81'234'567'999'999,
                    .message = std::move(batch)};
}

// range(0) is the Arg value of the registration, which is the sample count of the batch.
std::size_t samples(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void encode(benchmark::State& state) {
    const Envelope envelope = batchEnvelope(samples(state));
    // Each iteration times the whole encode, including building the returned byte buffer.
    // DoNotOptimize keeps the result from being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(EnvelopeCoder::encode(envelope));
}

void decode(benchmark::State& state) {
    const Bytes bytes = EnvelopeCoder::encode(batchEnvelope(samples(state)));
    // One untimed decode runs before the snapshot, so anything the first call sets up is not
    // charged to the counted loop.
    EnvelopeCoder::decode(bytes);
    // The snapshot is taken after the encode and the warm-up, so the counter holds only the timed
    // decodes' allocations.
    const std::size_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(EnvelopeCoder::decode(bytes));
    reportAllocations(state, before);
    // Throughput is iterations times the encoded size, so the three decode-side benchmarks compare
    // on the same byte count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decodeAndValidate(benchmark::State& state) {
    const Bytes bytes = EnvelopeCoder::encode(batchEnvelope(samples(state)));
    EnvelopeCoder::decode(bytes);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        const Envelope envelope = EnvelopeCoder::decode(bytes);
        // The validator's result is discarded. Only its cost on top of the decode is measured.
        PayloadValidator::validate(envelope.message);
        benchmark::DoNotOptimize(envelope);
    }
    reportAllocations(state, before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The baseline: RapidJSON's own parse of the same bytes, default settings.
void bareParse(benchmark::State& state) {
    const Bytes bytes = EnvelopeCoder::encode(batchEnvelope(samples(state)));
    for (auto _ : state) {
        rapidjson::Document document;
        // The explicit length parses the buffer without needing a terminating NUL. The Document is
        // built inside the loop, so its setup is timed with each parse.
        document.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

} // namespace

// Each benchmark runs at 1, 8 and 64 samples, so the encode, decode and baseline figures line up
// per size.
BENCHMARK(bareParse)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(decode)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(decodeAndValidate)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(encode)->Arg(1)->Arg(8)->Arg(64);
