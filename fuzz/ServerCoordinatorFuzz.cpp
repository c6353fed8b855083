// Arbitrary frames, owner commands, connection arrivals and events, and the passing of
// time fed to a server coordinator brought into one of its states. Input reaches the
// injector only while the session is active, and nothing stays held once it is not.
//
// Input: byte 0 picks the starting state, byte 1 the flags (bit 0 pairing mode, bit 1
// posting permitted, bit 2 relative mapping, bit 3 a hello deadline that is due at once),
// then records. A record whose first byte is below 128 is a frame: two bytes of length
// (little-endian) and the frame's bytes, in which "$SESSION" stands for the current
// session identifier. Other records are one owner command, connection event, arrival or
// run of the handlers already due; time and arrivals take one argument byte. Time advances the clock, runs the
// watchdog's check and then every handler that is due: closing connections are cancelled at once and, with bit 3, the
// hello deadline passes. An arrival is, by its argument modulo 3, a connection whose handshake never ends, one secured
// over loopback (a few per input), or one whose handshake fails. The starting session's connection never reports
// anything.
#include "FuzzRecords.hpp"
#include "pairing/DeviceStore.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "testing/ManualClock.hpp"
#include "testing/MockInjector.hpp"
#include "transport/ConnectionFactory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

using namespace quillsway;

namespace {

const Uuid tablet = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");
constexpr std::string_view placeholder = "$SESSION";

// Forwards to a MockInjector and stops the run if input arrives outside `active`.
class GuardedInjector final : public InputInjector {
public:
    Point currentLocation() override { return mock.currentLocation(); }
    void move(Point target) override {
        requireActive();
        mock.move(target);
    }
    void button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) override {
        requireActive();
        mock.button(button, action, clickCount, position);
    }
    void scroll(double deltaX, double deltaY, Point position) override {
        requireActive();
        mock.scroll(deltaX, deltaY, position);
    }
    void modifier(ModifierKey key, ButtonAction action) override {
        requireActive();
        mock.modifier(key, action);
    }
    void releaseAll() override { mock.releaseAll(); }

    MockInjector mock;
    const ServerSessionCoordinator* coordinator = nullptr;

private:
    void requireActive() const {
        if (coordinator->state() != SessionState::active) std::abort();
    }
};

const SecureTransport::PSK key{"fuzz", Bytes(32, 1)};
constexpr int securedArrivalsPerInput = 3;

const SecureTransport::Parameters& parameters() {
    static const auto shared = SecureTransport::listenerParameters({{key.identity, key.key}}, false);
    return shared;
}

ServerSessionCoordinator::Configuration configuration(std::uint8_t flags) {
    ServerSessionCoordinator::Configuration configuration(Uuid::random(), "Fuzz", "1");
    configuration.closingGraceMs = 0;
    configuration.helloTimeoutMs = (flags & 8) != 0 ? 0 : 3'600'000;
    return configuration;
}

class Run {
public:
    explicit Run(std::uint8_t flags)
        : injector_(std::make_shared<GuardedInjector>()),
          clock_(std::make_shared<ManualClock>(1'000'000'000)) {
        coordinator_ = ServerSessionCoordinator::create(
            configuration(flags), io_, injector_,
            std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                          std::make_unique<InMemoryMetadataStore>()),
            [] {
                return std::vector<DisplayInfo>{{1, "Main", {0, 0, 1920, 1080}, 1, true}};
            },
            [this] { return permitted_; }, clock_, std::make_shared<DiagnosticsRecorder>());
        injector_->coordinator = coordinator_.get();
        relative_ = (flags & 4) != 0;
        finalFlags_ = flags;
    }

    // Brings the session to the chosen state along the pairing road.
    void reach(std::uint8_t choice) {
        const int target = choice % 8;
        coordinator_->setPairingModeActive(true);
        coordinator_->acceptConnection(bareConnection(true));
        if (target >= 1) coordinator_->handleConnectionEvent({FramedConnection::Event::Ready{}});
        if (target >= 2) frame(Hello{"1", tablet, "Pad", "iPadOS", {}});
        if (target >= 3) frame(PairRequest{tablet, "Pad"});
        if (target >= 4) coordinator_->approvePairing();
        if (target >= 5) {
            frame(MappingConfig{1, relative_ ? PointerMode::relative : PointerMode::absolute, 1, Rect::unitSquare,
                                AspectMode::fit, 4.0 / 3.0});
        }
        if (target >= 6) frame(SessionStart{});
        if (target >= 7) coordinator_->pause("user");
        coordinator_->setPairingModeActive((finalFlags_ & 1) != 0);
        permitted_ = (finalFlags_ & 2) != 0;
        check();
    }

    void feed(std::span<const std::uint8_t> records) {
        readFuzzRecords(
            records, [this](std::span<const std::uint8_t> bytes) { rawFrame(bytes); },
            [this](std::uint8_t op, std::uint8_t argument) { return command(op, argument); }, [this] { check(); });
    }

private:
    void frame(Message message) {
        const auto bytes = EnvelopeCoder::encode(
            Envelope{.sessionID = coordinator_->sessionID(), .sequence = ++sequence_, .message = std::move(message)});
        coordinator_->handleFrame(bytes);
    }

    void rawFrame(std::span<const std::uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto found = text.find(placeholder);
        if (found == std::string_view::npos) {
            coordinator_->handleFrame(bytes);
            return;
        }
        const auto session = coordinator_->sessionID() ? coordinator_->sessionID()->toString() : tablet.toString();
        std::string patched(text);
        patched.replace(found, placeholder.size(), session);
        coordinator_->handleFrame(std::span(reinterpret_cast<const std::uint8_t*>(patched.data()), patched.size()));
    }

    // True when the command used its argument byte.
    bool command(std::uint8_t op, std::uint8_t argument) {
        switch (op % 16) {
        case 0: coordinator_->pause("user"); break;
        case 1: coordinator_->resume(); break;
        case 2: coordinator_->approvePairing(); break;
        case 3: coordinator_->declinePairing(); break;
        case 4: coordinator_->displaysChanged(); break;
        case 5:
            permitted_ = !permitted_;
            coordinator_->injectionPermissionChanged();
            break;
        case 6: coordinator_->stopSession("user"); break;
        case 7: coordinator_->disconnect("user"); break;
        case 8: coordinator_->emergencyStop(); break;
        case 9: coordinator_->setPairingModeActive(!coordinator_->pairingModeActive()); break;
        case 10: coordinator_->handleConnectionEvent({FramedConnection::Event::Cancelled{}}); break;
        case 11: coordinator_->handleConnectionEvent({FramedConnection::Event::Failed{"reset"}}); break;
        case 12:
            io_.restart();
            io_.poll();
            return true;
        case 13: coordinator_->handleConnectionEvent({FramedConnection::Event::Ready{}}); break;
        case 14:
            clock_->advance(argument * 20.0);
            coordinator_->checkWatchdog();
            io_.restart();
            io_.poll();
            return true;
        default: arrive(argument); return true;
        }
        return false;
    }

    // A connection as a test or tool hands it over, not started and with no socket behind
    // it: once the loop runs its handshake fails, unless it is `silent` (cancelled before
    // it starts, it reports nothing, like a handshake that never ends).
    std::shared_ptr<FramedConnection> bareConnection(bool silent) {
        auto connection = FramedConnection::accepted(asio::ip::tcp::socket(io_), parameters());
        if (silent) connection->cancel();
        return connection;
    }

    void arrive(std::uint8_t kind) {
        const bool secured = kind % 3 == 1 && securedArrivals_ < securedArrivalsPerInput;
        auto connection = secured ? securedConnection() : nullptr;
        coordinator_->acceptConnection(connection ? connection : bareConnection(kind % 3 == 0));
    }

    // A connection whose handshake has completed over loopback, as the listener hands
    // them over; none when the handshake does not finish.
    std::shared_ptr<FramedConnection> securedConnection() {
        ++securedArrivals_;
        if (!acceptor_) acceptor_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        struct Handshake {
            std::shared_ptr<FramedConnection> server;
            bool settled = false;
        };
        const auto handshake = std::make_shared<Handshake>();
        acceptor_->async_accept([handshake](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (error) {
                handshake->settled = true;
                return;
            }
            handshake->server = FramedConnection::accepted(std::move(socket), parameters());
            handshake->server->setHandler([handshake](const FramedConnection::Event&) { handshake->settled = true; });
            handshake->server->start();
        });
        auto client = ConnectionFactory::connect(
            *ConnectionFactory::endpoint("127.0.0.1", acceptor_->local_endpoint().port()), key, false, io_);
        client->start();
        clients_.push_back(client);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        io_.restart();
        while (!handshake->settled && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(std::chrono::milliseconds(10));
        }
        if (!handshake->server) {
            acceptor_->cancel();
            return nullptr;
        }
        handshake->server->setHandler(nullptr);
        return handshake->server->isOpen() ? handshake->server : nullptr;
    }

    void check() const {
        if (coordinator_->state() == SessionState::active) return;
        if (!injector_->mock.heldButtons().empty() || !injector_->mock.heldModifiers().empty()) std::abort();
    }

    asio::io_context io_;
    std::optional<asio::ip::tcp::acceptor> acceptor_;
    std::vector<std::shared_ptr<FramedConnection>> clients_;
    int securedArrivals_ = 0;
    std::shared_ptr<GuardedInjector> injector_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<ServerSessionCoordinator> coordinator_;
    std::uint64_t sequence_ = 0;
    bool permitted_ = true;
    bool relative_ = false;
    std::uint8_t finalFlags_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Run run(data[1]);
    run.reach(data[0]);
    run.feed(std::span(data + 2, size - 2));
    return 0;
}
