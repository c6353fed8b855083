// Frame decoding of a 64 KiB stream, beside a plain memcpy of the same bytes.
#include "protocol/FrameDecoder.hpp"
#include "protocol/FrameEncoder.hpp"

#include <benchmark/benchmark.h>
#include <cstring>

using namespace quillsway;

namespace {

// Only whole frames are appended while they fit, so the stream never exceeds 64 KiB and always
// ends on a frame boundary. When one decoder is reused across iterations, each pass therefore
// starts at a frame's start. Every payload is filled with 0x5A.
Bytes streamOf(std::size_t payloadSize) {
    constexpr std::size_t streamBytes = 64 * 1024;
    // With payloadSize 0 each frame is just the encoder's own framing, which isolates the
    // per-frame overhead.
    const Bytes frame = FrameEncoder::encode(Bytes(payloadSize, 0x5A));
    Bytes stream;
    while (stream.size() + frame.size() <= streamBytes) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

// The connection's path: one decoder for the connection's life, each payload
// seen in place.
void decodeInPlace(benchmark::State& state) {
    const Bytes stream = streamOf(static_cast<std::size_t>(state.range(0)));
    FrameDecoder decoder;
    for (auto _ : state) {
        std::size_t total = 0;
        // The callback runs once per payload in the stream. Summing the sizes and passing the data
        // pointer to DoNotOptimize keeps the decoding from being optimized away.
        decoder.append(stream, [&](std::span<const std::uint8_t> payload) {
            benchmark::DoNotOptimize(payload.data());
            total += payload.size();
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// The list form: every payload copied into its own buffer.
void decodeToList(benchmark::State& state) {
    const Bytes stream = streamOf(static_cast<std::size_t>(state.range(0)));
    FrameDecoder decoder;
    for (auto _ : state) {
        // This form returns a container of copied payloads, so each iteration pays for the copies
        // and their buffers.
        auto frames = decoder.append(stream);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void memcpyBaseline(benchmark::State& state) {
    const Bytes stream = streamOf(static_cast<std::size_t>(state.range(0)));
    // The destination is allocated once outside the loop, so only the copy itself is timed.
    Bytes copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
        // ClobberMemory makes the copied bytes count as observed, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

} // namespace

// Name sets the reported label. The 256-byte and empty cases of the three benchmarks sit side by
// side, with memcpy as the floor for the same stream size.
BENCHMARK(memcpyBaseline)->Name("memcpy/256B")->Arg(256);
BENCHMARK(decodeInPlace)->Name("FrameDecoder/inPlace/256B")->Arg(256);
BENCHMARK(decodeToList)->Name("FrameDecoder/list/256B")->Arg(256);
BENCHMARK(memcpyBaseline)->Name("memcpy/empty")->Arg(0);
BENCHMARK(decodeInPlace)->Name("FrameDecoder/inPlace/empty")->Arg(0);
BENCHMARK(decodeToList)->Name("FrameDecoder/list/empty")->Arg(0);
