// The server's whole inbound path for one pointer batch (decode, sequence and session
// check, validation, watchdog, dispatch, mapping, a null injector), beside RapidJSON's
// default parse (Document::Parse) of the same bytes, the baseline, and beside both a
// strict-flags parse that holds the bytes to what the path checks. Heap allocations are
// counted per frame.
#include "AllocationCounter.hpp"
#include "pairing/DeviceStore.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "testing/ManualClock.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <string>

using namespace quillsway;

namespace {

const Uuid tablet = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");

class NullInjector final : public InputInjector {
public:
    Point currentLocation() override { return {100, 100}; }
    void move(Point target) override { benchmark::DoNotOptimize(target); }
    void button(MouseButton, ButtonAction, std::int64_t, Point) override {}
    void scroll(double, double, Point) override {}
    void modifier(ModifierKey, ButtonAction) override {}
    void releaseAll() override {}
};

// An active session on a connection that never touches the network: the pipeline is
// entered the way the connection's handler enters it.
class ActiveSession {
    // First, so that the coordinator and its connection go before the io_context they use.
    asio::io_context io_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'000'000'000);

public:
    ActiveSession() {
        ServerSessionCoordinator::Configuration configuration(Uuid::random(), "Bench", "1");
        configuration.rateLimitBurst = 1e15;
        configuration.rateLimitPerSecond = 1e15;
        coordinator = ServerSessionCoordinator::create(
            configuration, io_, std::make_shared<NullInjector>(),
            std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                          std::make_unique<InMemoryMetadataStore>()),
            [] {
                return std::vector<DisplayInfo>{{1, "Main", {0, 0, 1920, 1080}, 1, true}};
            },
            [] { return true; }, clock_, std::make_shared<DiagnosticsRecorder>());
        coordinator->setPairingModeActive(true);
        coordinator->acceptConnection(FramedConnection::accepted(
            asio::ip::tcp::socket(io_), SecureTransport::listenerParameters({{"bench", Bytes(32, 1)}}, false)));
        coordinator->handleConnectionEvent({FramedConnection::Event::Ready{}});
        frame(Hello{"1", tablet, "Pad", "iPadOS", {}});
        frame(PairRequest{tablet, "Pad"});
        coordinator->approvePairing();
        frame(MappingConfig{1, PointerMode::absolute, 1, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0});
        frame(SessionStart{});
        if (coordinator->state() != SessionState::active) std::abort();
    }

    // A batch whose sequence number is written in place, with a fixed width, per frame.
    Bytes batch(std::size_t samples) const {
        PointerBatch batch{1, {}};
        for (std::size_t i = 0; i < samples; ++i) {
            PointerSample sample;
            sample.contactID = 1;
            sample.kind = ContactKind::pencil;
            sample.phase = i == 0 ? ContactPhase::began : ContactPhase::moved;
            sample.x = i % 2 == 0 ? 0.25 : 0.75;
            sample.y = 0.5;
            sample.pressure = 0.5;
            sample.tNs = 123456789 + i;
            batch.samples.push_back(sample);
        }
        return EnvelopeCoder::encode(Envelope{.sessionID = coordinator->sessionID(),
                                              .sequence = firstSequence,
                                              .senderMonotonicNs = 987654321,
                                              .message = batch});
    }

    static constexpr std::uint64_t firstSequence = 1'000'000'000'000'000;
    std::shared_ptr<ServerSessionCoordinator> coordinator;

private:
    void frame(Message message) {
        coordinator->handleFrame(EnvelopeCoder::encode(
            Envelope{.sessionID = coordinator->sessionID(), .sequence = ++sequence_, .message = std::move(message)}));
    }

    std::uint64_t sequence_ = 0;
};

// Writes the number into the 16 digits at `at`.
void writeSequence(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 16; i-- > 0;) {
        bytes[at + i] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    }
}

void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs_per_frame"] =
        static_cast<double>(AllocationCounter::count() - before) / static_cast<double>(state.iterations());
}

void inboundPath(benchmark::State& state) {
    ActiveSession session;
    auto bytes = session.batch(static_cast<std::size_t>(state.range(0)));
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find(std::to_string(ActiveSession::firstSequence));
    std::uint64_t sequence = ActiveSession::firstSequence;
    const auto before = AllocationCounter::count();
    for (auto _ : state) {
        writeSequence(bytes, at, ++sequence);
        session.coordinator->handleFrame(bytes);
    }
    if (session.coordinator->state() != SessionState::active) state.SkipWithError("the session left active");
    reportAllocations(state, before);
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The baseline: RapidJSON as its users meet it, default flags and allocators.
void defaultParse(benchmark::State& state) {
    ActiveSession session;
    const auto bytes = session.batch(static_cast<std::size_t>(state.range(0)));
    const auto before = AllocationCounter::count();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    reportAllocations(state, before);
}

// Not the baseline, a like-for-like one: iterative (no recursion on hostile nesting), UTF-8
// validated and numbers to full precision as the path demands, with pooled allocators.
void strictFlagsParse(benchmark::State& state) {
    ActiveSession session;
    const auto bytes = session.batch(static_cast<std::size_t>(state.range(0)));
    static char values[256 * 1024];
    static char stack[64 * 1024];
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    const auto before = AllocationCounter::count();
    for (auto _ : state) {
        rapidjson::MemoryPoolAllocator<> valueAllocator(values, sizeof values);
        rapidjson::MemoryPoolAllocator<> stackAllocator(stack, sizeof stack);
        rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                   rapidjson::MemoryPoolAllocator<>>
            document(&valueAllocator, sizeof stack, &stackAllocator);
        document.Parse<flags>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    reportAllocations(state, before);
}

} // namespace

BENCHMARK(defaultParse)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(inboundPath)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(strictFlagsParse)->Arg(1)->Arg(8)->Arg(64);
