// Round trips of small frames over loopback: two FramedConnections beside a
// bare TLS echo with the same OpenSSL settings and a bare TCP echo, each end
// on one io_context run by this thread. The last benchmark reports its
// percentiles as ratios to the bare TLS echo of the same run.
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/FrameEncoder.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/SecureTransport.hpp"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

using namespace quillsway;

namespace {

const SecureTransport::PSK benchKey{"quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", Bytes(32, 0xA1)};
constexpr std::size_t pingPayloadBytes = 64;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};
std::optional<Percentiles> bareTls;

// Times one round trip per iteration and reports p50/p99 in microseconds.
template <typename RoundTrip>
Percentiles measure(benchmark::State& state, RoundTrip&& roundTrip) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        roundTrip();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    const Percentiles result{at(0.50), at(0.99)};
    state.counters["p50_us"] = result.p50;
    state.counters["p99_us"] = result.p99;
    return result;
}

// The loop stops itself whenever it runs out of work; every wait restarts it.
template <typename Predicate>
void runUntil(asio::io_context& io, Predicate done) {
    while (!done()) {
        if (io.stopped()) io.restart();
        io.run_one();
    }
}

std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> loopbackPair(asio::io_context& io) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    SecureTransport::applyTcpOptions(client);
    SecureTransport::applyTcpOptions(server);
    return {std::move(client), std::move(server)};
}

// Echoes whatever arrives until the stream ends.
template <typename Stream>
void echo(Stream& stream, std::vector<std::uint8_t>& buffer) {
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
    asio::async_write(stream, asio::buffer(frame), [&](const asio::error_code&, std::size_t) {
        asio::async_read(stream, asio::buffer(reply.data(), frame.size()),
                         [&](const asio::error_code&, std::size_t) { done = true; });
    });
    runUntil(io, [&] { return done; });
}

void bareTcpEcho(benchmark::State& state) {
    asio::io_context io;
    auto [client, server] = loopbackPair(io);
    std::vector<std::uint8_t> echoBuffer(64 * 1024);
    echo(server, echoBuffer);
    const Bytes frame = FrameEncoder::encode(Bytes(pingPayloadBytes, 0x5A));
    Bytes reply(frame.size());
    measure(state, [&] { bareRoundTrip(io, client, frame, reply); });
}

void bareTlsEcho(benchmark::State& state) {
    asio::io_context io;
    auto [clientSocket, serverSocket] = loopbackPair(io);
    const auto clientTls = SecureTransport::clientParameters(benchKey, false);
    const auto serverTls = SecureTransport::listenerParameters({benchKey}, false);
    asio::ssl::stream<asio::ip::tcp::socket> client(std::move(clientSocket), clientTls.tls->context());
    asio::ssl::stream<asio::ip::tcp::socket> server(std::move(serverSocket), serverTls.tls->context());
    int handshakes = 0;
    client.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code&) { ++handshakes; });
    server.async_handshake(asio::ssl::stream_base::server, [&](const asio::error_code&) { ++handshakes; });
    runUntil(io, [&] { return handshakes == 2; });
    std::vector<std::uint8_t> echoBuffer(64 * 1024);
    echo(server, echoBuffer);
    const Bytes frame = FrameEncoder::encode(Bytes(pingPayloadBytes, 0x5A));
    Bytes reply(frame.size());
    bareTls = measure(state, [&] { bareRoundTrip(io, client, frame, reply); });
}

void framedConnectionPingPong(benchmark::State& state) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::shared_ptr<FramedConnection> server;
    acceptor.async_accept([&](const asio::error_code&, asio::ip::tcp::socket socket) {
        SecureTransport::applyTcpOptions(socket);
        server = FramedConnection::accepted(std::move(socket), SecureTransport::listenerParameters({benchKey}, false));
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
    runUntil(io, [&] { return ready; });

    const Bytes payload(pingPayloadBytes, 0x5A);
    const auto result = measure(state, [&] {
        echoed = false;
        client->send(payload);
        runUntil(io, [&] { return echoed; });
    });
    if (bareTls) {
        state.counters["p50_vs_tls"] = result.p50 / bareTls->p50;
        state.counters["p99_vs_tls"] = result.p99 / bareTls->p99;
    }
    client->cancel();
    server->cancel();
}

// Bytes on the wire for one envelope of eight pointer samples, encoded for real.
void pointerBatchOnTheWire(benchmark::State& state) {
    PointerBatch batch{3, {}};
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
        sample.tNs = 912345678901234ULL + 4166666ULL * i;
        batch.samples.push_back(sample);
    }
    const Envelope envelope{ProtocolVersion::major, ProtocolVersion::minor, Uuid::random(), 48213,
                            912345712345678ULL,     Message(batch)};
    std::size_t frameBytes = 0;
    for (auto _ : state) {
        frameBytes = FrameEncoder::encode(EnvelopeCoder::encode(envelope)).size();
        benchmark::DoNotOptimize(frameBytes);
    }
    // TLS 1.2 AES-GCM record: 5 header + 8 explicit nonce + 16 tag; IPv4 20 + TCP 32 with timestamps.
    const auto tlsRecordBytes = frameBytes + 29;
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    state.counters["tls_record_bytes"] = static_cast<double>(tlsRecordBytes);
    state.counters["ip_packet_bytes"] = static_cast<double>(tlsRecordBytes + 52);
}

} // namespace

BENCHMARK(bareTcpEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareTlsEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(framedConnectionPingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(pointerBatchOnTheWire)->Unit(benchmark::kMicrosecond);
