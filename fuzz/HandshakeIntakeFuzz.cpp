// The listener's handshake intake under a decoded sequence of real loopback connections:
// arrivals from many source addresses (seen as IPv4-mapped, as on a dual-stack listener),
// closes, handshakes with the tablet's key, a wrong key and an unknown identity, and stray
// bytes that stall or break a handshake. After every step the connections it still holds
// stay within its caps and are exactly those admitted and not yet reported; a handshake with
// the right key on a held connection is reported authenticated, any other is not.
#include "transport/HandshakeIntake.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl/stream.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace quillsway;
using asio::ip::tcp;

namespace {

const std::string tabletIdentity = "quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60";
const SecureTransport::PSK keys[] = {
    {tabletIdentity, Bytes(32, 0xA1)},
    {tabletIdentity, Bytes(32, 0x5E)},
    {"quillsway-dev-v1:00000000-0000-0000-0000-000000000000", Bytes(32, 0xA1)},
};
// Enough to fill every slot from a few dozen addresses, few enough to stay far below the
// descriptor limit.
constexpr std::size_t maxArrivals = 160;

// Says which invariant broke: they are inlined into one frame of the stack trace.
void check(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "invariant at line %d broken\n", line);
    std::abort();
}
#define CHECK(condition) check(condition, __LINE__)

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
    bool empty() const { return at_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

struct Client {
    std::unique_ptr<tcp::socket> socket;
    std::string source;
    bool closed = false;        // by this side
    bool spoiled = false;       // sent bytes that are no handshake, or tried one
    bool authenticated = false; // reported so by the intake
};

class Harness {
public:
    Harness() : acceptor_(io_, {asio::ip::make_address("::ffff:127.0.0.1"), 0}) {
        for (const auto& key : keys) clientTls_.push_back(SecureTransport::clientParameters(key, false).tls);
    }

    void run(Input& in) {
        clients_.clear();
        admitted_ = 0;
        reported_ = 0;
        intake_ = HandshakeIntake::create(listener_, [this](const HandshakeIntake::Event& event) { record(event); });
        while (!in.empty()) {
            switch (in.byte() % 5) {
            case 0: arrive(in); break;
            case 1: close(in); break;
            case 2: handshake(in); break;
            case 3: sendStray(in); break;
            case 4: break; // only lets what is due run
            }
            drain();
            checkHeld();
        }
        intake_->cancelAll();
        intake_.reset();
        for (const auto& connection : authenticated_) connection->cancel();
        authenticated_.clear();
        clients_.clear();
        drain();
    }

private:
    void arrive(Input& in) {
        const auto network = in.byte() % 4;
        const auto host = in.byte() % 40 + 1;
        if (admitted_ >= maxArrivals) return;
        Client client{std::make_unique<tcp::socket>(io_),
                      "127.0." + std::to_string(network) + "." + std::to_string(host)};
        client.socket->open(tcp::v4());
        // Closed with a reset: no port lingers in TIME_WAIT across millions of runs.
        client.socket->set_option(asio::socket_base::linger(true, 0));
        client.socket->set_option(tcp::no_delay(true));
        client.socket->bind({asio::ip::make_address(client.source), 0});
        client.socket->connect({asio::ip::make_address("127.0.0.1"), acceptor_.local_endpoint().port()});
        clients_.push_back(std::move(client));
        ++admitted_;
        intake_->admit(acceptor_.accept());
    }

    Client* pick(Input& in) {
        const auto which = in.byte();
        if (clients_.empty()) return nullptr;
        auto& client = clients_[which % clients_.size()];
        return client.closed ? nullptr : &client;
    }

    void close(Input& in) {
        auto* client = pick(in);
        if (!client) return;
        client->socket->close();
        client->closed = true;
    }

    void handshake(Input& in) {
        auto* client = pick(in);
        const auto which = in.byte() % std::size(keys);
        if (!client || client->spoiled || client->authenticated) return;
        const bool wasHeld = held(*client);
        client->spoiled = true;
        asio::ssl::stream<tcp::socket&> stream(*client->socket, clientTls_[which]->context());
        std::optional<asio::error_code> result;
        stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& error) { result = error; });
        // Other connections may be reported meanwhile: only this one's outcome is awaited.
        CHECK(runUntil([&] { return result && (!wasHeld || client->authenticated || !held(*client)); }));
        const bool rightKey = which == 0;
        CHECK(!*result == (wasHeld && rightKey));
        CHECK(client->authenticated == (wasHeld && rightKey));
    }

    void sendStray(Input& in) {
        auto* client = pick(in);
        std::uint8_t bytes[8];
        const std::size_t count = in.byte() % sizeof bytes + 1;
        for (std::size_t i = 0; i < count; ++i) bytes[i] = in.byte();
        if (!client || client->authenticated) return;
        client->spoiled = true;
        asio::error_code ignored;
        client->socket->send(asio::buffer(bytes, count), 0, ignored);
    }

    void record(const HandshakeIntake::Event& event) {
        ++reported_;
        const auto* done = std::get_if<HandshakeIntake::Event::Authenticated>(&event.value);
        if (!done) return;
        CHECK(done->connection->pskIdentity() == tabletIdentity);
        done->connection->setHandler([](const FramedConnection::Event&) {});
        const auto remote = done->connection->remoteDescription();
        const auto port = static_cast<std::uint16_t>(std::stoi(remote.substr(remote.rfind(':') + 1)));
        for (auto& client : clients_) {
            if (!client.closed && client.socket->local_endpoint().port() == port) client.authenticated = true;
        }
        authenticated_.push_back(done->connection);
    }

    // Still waiting in the intake as this side sees it: open, not authenticated, and not
    // closed by the listener. Bytes the listener sent (an alert) are read past.
    bool held(Client& client) {
        if (client.closed || client.authenticated) return false;
        std::uint8_t buffer[512];
        while (true) {
            const auto got = ::recv(client.socket->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Loopback delivers a close or stray bytes a moment later under load, so the two views
    // are first given time to agree.
    void checkHeld() {
        std::map<std::string, std::size_t> perSource;
        const auto count = [&] {
            perSource.clear();
            std::size_t total = 0;
            for (auto& client : clients_) {
                if (!held(client)) continue;
                ++total;
                ++perSource[client.source];
            }
            return total;
        };
        CHECK(reported_ <= admitted_);
        std::size_t total = 0;
        CHECK(runUntil([&] { return (total = count()) == admitted_ - reported_; }));
        // Waiting for a first record and handshaking have places of their own.
        const auto& waiting = HandshakeIntake::waitingLimits;
        const auto& handshaking = HandshakeIntake::handshakingLimits;
        CHECK(total <= waiting.total + handshaking.total);
        for (const auto& [source, held] : perSource) CHECK(held <= waiting.perAddress + handshaking.perAddress);
    }

    // Runs whatever is ready, including what running it makes ready.
    void drain() {
        io_.restart();
        while (io_.poll() > 0) {}
    }

    // A loopback handshake takes milliseconds; the limit is only there to fail rather than hang.
    template <typename Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    // Made once: a TLS context costs more than a whole run of the intake.
    SecureTransport::Parameters listener_ = SecureTransport::listenerParameters({keys[0]}, false);
    std::vector<std::shared_ptr<SecureTransport::TlsOptions>> clientTls_;
    std::shared_ptr<HandshakeIntake> intake_;
    std::vector<Client> clients_;
    std::vector<std::shared_ptr<FramedConnection>> authenticated_;
    std::size_t admitted_ = 0;
    std::size_t reported_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    Input in({data, size});
    harness.run(in);
    return 0;
}
