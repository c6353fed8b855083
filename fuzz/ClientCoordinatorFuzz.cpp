// Arbitrary frames from the computer, the owner's calls, connection events and the passing
// of time fed to a tablet coordinator brought into one of its states. It never crashes or
// throws, and the owner's disconnect always brings it back to idle.
//
// Input: byte 0 picks the starting state, then records. A record whose first byte is below
// 128 is a frame: two bytes of length (little-endian) and the frame's bytes, in which
// "$SESSION" stands for the session identifier. Other records are one call or event; input
// and time take one argument byte. The connection is real but never answers: a listener
// that never accepts stands behind it, so only the records decide what happens.
#include "FuzzRecords.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "pairing/DeviceStore.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "testing/ManualClock.hpp"
#include "transport/ConnectionFactory.hpp"

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace quillsway;

namespace {

const Uuid computer = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
const Uuid session = *Uuid::parse("11111111-2222-4333-8444-555555555555");
constexpr std::string_view placeholder = "$SESSION";

// One listener for the whole run whose connections wait in its backlog, never accepted.
asio::io_context& listenerQueue() {
    static asio::io_context queue;
    return queue;
}
std::uint16_t silentPort() {
    static asio::ip::tcp::acceptor acceptor(listenerQueue(), {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class Run {
public:
    Run() : clock_(std::make_shared<ManualClock>(1'000'000'000)), store_(makeStore()) {
        ClientSessionCoordinator::Configuration configuration(Uuid::random(), "Pad", "1", "linux",
                                                              CaptureCapabilities{true, true, true, false});
        client_ = ClientSessionCoordinator::create(configuration, io_, store_, clock_,
                                                   std::make_shared<DiagnosticsRecorder>());
    }
    ~Run() { client_->disconnect(); }

    // Along the ordinary road: connecting, securing, paired, negotiating, ready, active, suspended.
    void reach(std::uint8_t choice) {
        const int target = choice % 8;
        client_->connect(*ConnectionFactory::endpoint("127.0.0.1", silentPort()), computer, std::nullopt);
        if (target >= 1) client_->handleConnectionEvent({FramedConnection::Event::Ready{}});
        if (target >= 2) frame(Hello{"1", computer, "Desk", "linux", computerCapabilities()}, true);
        if (target >= 3) frame(DisplayList{{{1, "Main", {0, 0, 1920, 1080}, 1, true}}, 1});
        if (target >= 4) {
            client_->configureMapping(mapping(1));
            frame(MappingAck{1, true, std::nullopt});
        }
        if (target >= 5) {
            client_->requestStart();
            frame(SessionStart{});
        }
        if (target >= 6) client_->pause("user");
    }

    void feed(std::span<const std::uint8_t> records) {
        readFuzzRecords(
            records, [this](std::span<const std::uint8_t> bytes) { rawFrame(bytes); },
            [this](std::uint8_t op, std::uint8_t argument) { return command(op, argument); }, [] {});
    }

private:
    static std::shared_ptr<DeviceStore> makeStore() {
        auto store = std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                                   std::make_unique<InMemoryMetadataStore>());
        store->registerDevice(computer, "Desk", Bytes(32, 1));
        return store;
    }

    static Capabilities computerCapabilities() {
        Capabilities capabilities;
        capabilities.injection = InjectionCapabilities{true, "none", 1};
        capabilities.transport = {65536, 8, 500, 2000};
        return capabilities;
    }

    static MappingConfig mapping(std::uint32_t version) {
        return {version, PointerMode::absolute, 1, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0};
    }

    void frame(Message message, bool withSession = false) {
        const auto bytes =
            EnvelopeCoder::encode(Envelope{.sessionID = withSession ? std::optional(session) : std::nullopt,
                                           .sequence = ++sequence_,
                                           .message = std::move(message)});
        client_->handleFrame(bytes);
    }

    void rawFrame(std::span<const std::uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto found = text.find(placeholder);
        if (found == std::string_view::npos) {
            client_->handleFrame(bytes);
            return;
        }
        std::string patched(text);
        patched.replace(found, placeholder.size(), session.toString());
        client_->handleFrame(std::span(reinterpret_cast<const std::uint8_t*>(patched.data()), patched.size()));
    }

    PointerSample sample(std::uint8_t argument) const {
        PointerSample s;
        s.contactID = argument % 3;
        s.kind = (argument & 4) != 0 ? ContactKind::pencil : ContactKind::finger;
        s.phase = static_cast<ContactPhase>((argument >> 3) % 5);
        s.x = (argument % 17) / 16.0;
        s.y = (argument % 13) / 12.0;
        s.dx = static_cast<double>(argument) - 128;
        s.dy = 128 - static_cast<double>(argument);
        s.tNs = clock_->nowNs();
        return s;
    }

    // True when the command used its argument byte.
    bool command(std::uint8_t op, std::uint8_t argument) {
        switch (op % 16) {
        case 0: client_->configureMapping(mapping(argument)); return true;
        case 1: client_->requestStart(); break;
        case 2: client_->pause("user"); break;
        case 3: client_->stopSession("user"); break;
        case 4: client_->releaseAll(); break;
        case 5: client_->submit(sample(argument)); return true;
        case 6:
            client_->sendButton(static_cast<MouseButton>(argument % 3), static_cast<ButtonAction>((argument >> 2) % 2),
                                1 + argument % 3);
            return true;
        case 7: client_->sendScroll(argument - 128.0, 128.0 - argument); return true;
        case 8:
            client_->sendModifier(static_cast<ModifierKey>(argument % 4),
                                  static_cast<ButtonAction>((argument >> 2) % 2));
            return true;
        case 9: client_->handleConnectionEvent({FramedConnection::Event::Ready{}}); break;
        case 10: client_->handleConnectionEvent({FramedConnection::Event::Cancelled{}}); break;
        case 11:
            client_->handleConnectionEvent({FramedConnection::Event::Failed{"decryption failed or bad record mac"}});
            break;
        case 12: client_->handleConnectionEvent({FramedConnection::Event::Failed{"reset"}}); break;
        case 13:
            clock_->advance(argument * 20.0);
            io_.restart();
            io_.poll();
            return true;
        case 14: frame(Pong{argument}); return true;
        default:
            client_->disconnect();
            if (client_->state() != SessionState::idle) std::abort();
            break;
        }
        return false;
    }

    asio::io_context io_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<DeviceStore> store_;
    std::shared_ptr<ClientSessionCoordinator> client_;
    std::uint64_t sequence_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Run run;
    run.reach(data[0]);
    run.feed(std::span(data + 1, size - 1));
    return 0;
}
