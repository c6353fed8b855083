// Round trips of small frames over loopback: two FramedConnections beside a
// bare TLS echo with the same OpenSSL settings and a bare TCP echo, each end
// on one io_context run by this thread. The FramedConnection benchmark times
// its own bare TLS echo, alternating round trip by round trip, and reports its
// percentiles as ratios to that one.
#include "Percentiles.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/FrameEncoder.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

using namespace quillsway;
using quillsway::bench::percentiles;

namespace {

// Both the client and the listener parameters are built from this one key, so every handshake here
// pairs the same identity and secret.
const SecureTransport::PSK benchKey{"quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", Bytes(32, 0xA1)};
// Every round trip carries this many payload bytes, wrapped in the FrameEncoder frame on the wire.
constexpr std::size_t pingPayloadBytes = 64;

// How long one round trip takes, in microseconds.
template <typename RoundTrip>
double timed(RoundTrip&& roundTrip) {
    const auto begin = std::chrono::steady_clock::now();
    roundTrip();
    // A double count of microseconds keeps the fractional part that integer durations would drop.
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

// Times one round trip per iteration and reports p50/p99 in microseconds.
template <typename RoundTrip>
void measure(benchmark::State& state, RoundTrip&& roundTrip) {
    std::vector<double> micros;
    // Reserving up front keeps vector growth from landing between timed round trips.
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) micros.push_back(timed(roundTrip));
    // p90 is computed but only p50 and p99 become counters.
    const auto result = percentiles(micros);
    state.counters["p50_us"] = result.p50;
    state.counters["p99_us"] = result.p99;
}

// The loop stops itself whenever it runs out of work; every wait restarts it.
template <typename Predicate>
void runUntil(asio::io_context& io, Predicate done) {
    while (!done()) {
        // Once run_one finds no work the context stops, and every later run_one returns at once
        // until restart; without this, a wait started after that moment would loop without ever
        // being served.
        if (io.stopped()) io.restart();
        io.run_one();
    }
}

std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> loopbackPair(asio::io_context& io) {
    // Port 0 lets the system pick a free port, read back through local_endpoint.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    // The blocking connect completes before accept is called because the listening socket queues
    // the connection.
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    // Both ends get the transport's TCP options, as the accepted FramedConnection socket below
    // does.
    SecureTransport::applyTcpOptions(client);
    SecureTransport::applyTcpOptions(server);
    return {std::move(client), std::move(server)};
}

// Echoes whatever arrives until the stream ends.
template <typename Stream>
void echo(Stream& stream, std::vector<std::uint8_t>& buffer) {
    // Writes back exactly the count that arrived, then re-arms; any error, end of stream included,
    // ends the chain, and stream and buffer must outlive it since both are captured by reference.
    stream.async_read_some(asio::buffer(buffer), [&stream, &buffer](const asio::error_code& error, std::size_t count) {
        if (error) return;
        asio::async_write(stream, asio::buffer(buffer.data(), count),
                          [&stream, &buffer](const asio::error_code& e, std::size_t) {
                              if (!e) echo(stream, buffer);
                          });
    });
}

// One framed message out and its whole echo back, over any stream.
template <typename Stream>
void bareRoundTrip(asio::io_context& io, Stream& stream, const Bytes& frame, Bytes& reply) {
    bool done = false;
    // The read is queued only once the whole frame is written and waits for exactly frame.size()
    // bytes, so reply must hold that many; errors are ignored and still end the wait.
    asio::async_write(stream, asio::buffer(frame), [&](const asio::error_code&, std::size_t) {
        asio::async_read(stream, asio::buffer(reply.data(), frame.size()),
                         [&](const asio::error_code&, std::size_t) { done = true; });
    });
    runUntil(io, [&] { return done; });
}

void bareTcpEcho(benchmark::State& state) {
    asio::io_context io;
    auto [client, server] = loopbackPair(io);
    // One 64 KiB buffer serves every read; a frame split over several reads is echoed piece by
    // piece.
    std::vector<std::uint8_t> echoBuffer(64 * 1024);
    echo(server, echoBuffer);
    // Encoded once, outside the timed loop, so framing cost is not part of the round trip.
    const Bytes frame = FrameEncoder::encode(Bytes(pingPayloadBytes, 0x5A));
    Bytes reply(frame.size());
    measure(state, [&] { bareRoundTrip(io, client, frame, reply); });
}

// A bare TLS echo with the listener's OpenSSL settings, on a loopback pair of `io`.
class BareTlsEcho {
public:
    // Members get their default initialisers in declaration order before this body runs, so both
    // TLS contexts, the frame and the reply already exist here.
    explicit BareTlsEcho(asio::io_context& io) : io_(io) {
        auto [clientSocket, serverSocket] = loopbackPair(io);
        client_.emplace(std::move(clientSocket), clientTls_.tls->context());
        server_.emplace(std::move(serverSocket), serverTls_.tls->context());
        // Both handshakes are started before the loop runs, as each needs the other's messages;
        // the count also rises on failure, so the wait ends either way.
        int handshakes = 0;
        client_->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code&) { ++handshakes; });
        server_->async_handshake(asio::ssl::stream_base::server, [&](const asio::error_code&) { ++handshakes; });
        runUntil(io, [&] { return handshakes == 2; });
        echo(*server_, echoBuffer_);
    }

    void roundTrip() { bareRoundTrip(io_, *client_, frame_, reply_); }

private:
    asio::io_context& io_;
    SecureTransport::Parameters clientTls_ = SecureTransport::clientParameters(benchKey, false);
    SecureTransport::Parameters serverTls_ = SecureTransport::listenerParameters({benchKey}, false);
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> client_;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> server_;
    std::vector<std::uint8_t> echoBuffer_ = std::vector<std::uint8_t>(64 * 1024);
    Bytes frame_ = FrameEncoder::encode(Bytes(pingPayloadBytes, 0x5A));
    // Sized from frame_, which works because frame_ is declared above it.
    Bytes reply_ = Bytes(frame_.size());
};

void bareTlsEcho(benchmark::State& state) {
    asio::io_context io;
    BareTlsEcho echo(io);
    measure(state, [&] { echo.roundTrip(); });
}

void framedConnectionPingPong(benchmark::State& state) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::shared_ptr<FramedConnection> server;
    // This handler runs inside the runUntil below, while the client connects on the same context.
    acceptor.async_accept([&](const asio::error_code&, asio::ip::tcp::socket socket) {
        SecureTransport::applyTcpOptions(socket);
        server = FramedConnection::accepted(std::move(socket), SecureTransport::listenerParameters({benchKey}, false));
        // Each received frame's payload goes back as a new frame, which the client sees as one
        // Frame event.
        server->setHandler([&](const FramedConnection::Event& event) {
            if (const auto* frame = std::get_if<FramedConnection::Event::Frame>(&event.value))
                server->send(frame->payload);
        });
        server->start();
    });
    auto client = ConnectionFactory::connect(
        *ConnectionFactory::endpoint("127.0.0.1", acceptor.local_endpoint().port()), benchKey, false, io);
    bool ready = false;
    bool echoed = false;
    client->setHandler([&](const FramedConnection::Event& event) {
        if (std::holds_alternative<FramedConnection::Event::Ready>(event.value)) ready = true;
        if (std::holds_alternative<FramedConnection::Event::Frame>(event.value)) echoed = true;
    });
    client->start();
    // Setup waits for the client's Ready event; the accept handler above runs inside this loop
    // too.
    runUntil(io, [&] { return ready; });

    // Its own floor, alternating with it, so that both meet the same moment of the machine.
    BareTlsEcho bare(io);
    const Bytes payload(pingPayloadBytes, 0x5A);
    std::vector<double> framed;
    std::vector<double> floor;
    framed.reserve(static_cast<std::size_t>(state.max_iterations));
    floor.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        framed.push_back(timed([&] {
            // Reset before sending, since the flag stays true from the previous echo and the wait
            // would end at once.
            echoed = false;
            client->send(payload);
            runUntil(io, [&] { return echoed; });
        }));
        // Pausing keeps the floor's round trip out of the benchmark's own iteration time, while
        // timed still records it for the floor series.
        state.PauseTiming();
        floor.push_back(timed([&] { bare.roundTrip(); }));
        state.ResumeTiming();
    }
    const auto result = percentiles(framed);
    const auto tls = percentiles(floor);
    state.counters["p50_us"] = result.p50;
    state.counters["p99_us"] = result.p99;
    state.counters["tls_p50_us"] = tls.p50;
    // Ratios above 1 mean the framed path is slower: a p50 of 60 µs against 50 µs gives 1.2.
    state.counters["p50_vs_tls"] = result.p50 / tls.p50;
    state.counters["p99_vs_tls"] = result.p99 / tls.p99;
    // Both connections are cancelled before returning, as their handlers hold references to locals
    // of this function.
    client->cancel();
    server->cancel();
}

// Bytes on the wire for one envelope of eight pointer samples, encoded for real.
void pointerBatchOnTheWire(benchmark::State& state) {
    PointerBatch batch{3, {}};
    // Eight samples of one contact: the first begins it, the other seven move it, each with its
    // own fractional values.
    for (std::uint32_t i = 0; i < 8; ++i) {
        PointerSample sample;
        sample.contactID = 1;
        sample.kind = ContactKind::pencil;
        sample.phase = i == 0 ? ContactPhase::began : ContactPhase::moved;
        sample.x = 0.4187654321 + 0.0012345678 * i;
        sample.y = 0.6023456789 - 0.0009876543 * i;
        sample.pressure = 0.3125 + 0.01 * i;
        sample.altitude = 1.0471975512;
        sample.azimuth = 2.3561944902;
        // Timestamps step 4,166,666 ns, about 4.17 ms apart.
        sample.tNs = 912345678901234ULL + 4166666ULL * i;
        batch.samples.push_back(sample);
    }
    const Envelope envelope{ProtocolVersion::major, ProtocolVersion::minor, Uuid::random(), 48213,
                            912345712345678ULL,     Message(batch)};
    std::size_t frameBytes = 0;
    for (auto _ : state) {
        // Each iteration runs both encodings, envelope then frame, so the time covers the full
        // encode.
        frameBytes = FrameEncoder::encode(EnvelopeCoder::encode(envelope)).size();
        benchmark::DoNotOptimize(frameBytes);
    }
    // TLS 1.2 AES-GCM record: 5 header + 8 explicit nonce + 16 tag; IPv4 20 + TCP 32 with timestamps.
    const auto tlsRecordBytes = frameBytes + 29;
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    state.counters["tls_record_bytes"] = static_cast<double>(tlsRecordBytes);
    // For example, a 200-byte frame gives a 229-byte record and, with 52 header bytes, a 281-byte
    // packet.
    state.counters["ip_packet_bytes"] = static_cast<double>(tlsRecordBytes + 52);
}

} // namespace

// Times show in microseconds; the percentile and byte counters are reported as set, unaffected by
// this unit.
BENCHMARK(bareTcpEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareTlsEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(framedConnectionPingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(pointerBatchOnTheWire)->Unit(benchmark::kMicrosecond);
