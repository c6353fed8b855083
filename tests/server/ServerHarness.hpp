/*
 * Gives server tests a real ServerHost on a loopback TLS listener, driven on the test thread,
 * together with a scripted tablet that speaks envelopes to it. ServerHarness builds the host from
 * a MockInjector, a ManualClock, a device store and lambdas reading its own displays and
 * permission flag, and it records every server and listener event. Each change of the store's key
 * set reaches the listener through updateListener. TestPeer connects with a pre-shared key,
 * decodes each received frame into an envelope and numbers what it sends. Helpers such as connect,
 * deliver, awaitMessage and sessionIn run the io_context until an observable condition holds, so
 * tests advance only through the event loop.
 */
#pragma once

#include "pairing/DeviceKey.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/PairingCode.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "server/ServerHost.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"
#include "testing/ManualClock.hpp"
#include "testing/MockInjector.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/TransportTestSupport.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway::test {

using Coordinator = ServerSessionCoordinator;
using Event = Coordinator::Event;
using Call = MockInjector::Call;

// These are fixed identities, so expected events and keys are the same on every run.
inline const Uuid computerID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
inline const Uuid tabletID = *Uuid::parse("6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60");
inline const Uuid otherTabletID = *Uuid::parse("0F1E2D3C-4B5A-4968-8776-5A4B3C2D1E0F");
inline const Uuid newTabletID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
inline const Bytes tabletKey = Bytes(32, 0xA1);
inline const Bytes otherTabletKey = Bytes(32, 0xB2);
// Generated once per test process and shared by every harness, so the pairing key offered by the
// listener and the one a peer connects with always match.
inline const PairingCode pairingCode = PairingCode::generate();
inline const Bytes pairingKey = DeviceKey::pairingKey(pairingCode);

inline std::shared_ptr<DeviceStore> memoryStore() {
    return std::make_shared<DeviceStore>(std::make_unique<InMemorySecretStore>(),
                                         std::make_unique<InMemoryMetadataStore>());
}

// The harness offers both displays by default, and tests can change this through the displays
// member.
inline DisplayInfo mainDisplay() { return {1, "Main", {0, 0, 1920, 1080}, 2, true}; }
inline DisplayInfo sideDisplay() { return {2, "Side", {1920, 0, 1280, 800}, 1, false}; }

// The version parameter lets tests send a mapping the coordinator must acknowledge or refuse by
// version.
inline MappingConfig absoluteMapping(std::uint32_t version = 1) {
    return {version, PointerMode::absolute, 1, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0};
}
// This mapping is relative and uses fit rather than stretch.
inline MappingConfig relativeMapping(std::uint32_t version = 1) {
    return {version, PointerMode::relative, 1, Rect::unitSquare, AspectMode::fit, 4.0 / 3.0};
}

// Leaves unset coordinates as nullopt, so absolute and relative samples can be built from the one
// helper.
inline PointerSample sample(ContactPhase phase, std::optional<double> x, std::optional<double> y,
                            std::optional<double> dx = std::nullopt, std::optional<double> dy = std::nullopt) {
    PointerSample s;
    s.phase = phase;
    s.x = x;
    s.y = y;
    s.dx = dx;
    s.dy = dy;
    return s;
}

// A tablet on the other end of a real loopback TLS connection, speaking envelopes.
class TestPeer {
public:
    TestPeer(asio::io_context& io, const Endpoint& endpoint, SecureTransport::PSK psk)
        : connection_(ConnectionFactory::connect(endpoint, std::move(psk), false, io)) {
        // The handler is installed before start so that an early Ready or frame is not missed.
        connection_->setHandler([this](const FramedConnection::Event& event) {
            if (const auto* frame = std::get_if<FramedConnection::Event::Frame>(&event.value)) {
                received.push_back(EnvelopeCoder::decode(frame->payload));
                // Only the first frame sets the time, so tests can measure how long the first
                // reply took.
                if (!firstReceivedAt) firstReceivedAt = std::chrono::steady_clock::now();
            } else if (std::holds_alternative<FramedConnection::Event::Ready>(event.value)) {
                ready = true;
            } else if (std::holds_alternative<FramedConnection::Event::Failed>(event.value) ||
                       std::holds_alternative<FramedConnection::Event::Cancelled>(event.value)) {
                // Both failure and cancellation count as closing, and only the first of them sets
                // the time.
                if (!closedAt) closedAt = std::chrono::steady_clock::now();
            }
        });
        connection_->start();
    }
    // The handler captures this, and the shared connection may outlive the peer, so the handler is
    // cleared first.
    ~TestPeer() { connection_->setHandler(nullptr); }

    // Sends the message with the next sequence number and, by default, the session adopted
    // from the computer's hello.
    void send(Message message) { sendEnvelope(std::move(message), adoptedSession()); }
    void sendEnvelope(Message message, std::optional<Uuid> session) {
        // The sequence is pre-incremented, so the first envelope carries 1 and each later one is
        // greater, as the coordinator's ordering check expects.
        sendBytes(EnvelopeCoder::encode(Envelope{
            .sessionID = session, .sequence = ++sequence, .senderMonotonicNs = 0, .message = std::move(message)}));
    }
    void sendBytes(const Bytes& bytes) { connection_->send(bytes); }
    void close() { connection_->cancel(); }

    // Takes the session of the first Hello received; before the computer's hello this is nullopt,
    // so earlier sends carry no session.
    std::optional<Uuid> adoptedSession() const {
        for (const auto& envelope : received) {
            if (envelope.message.get<Hello>()) return envelope.sessionID;
        }
        return std::nullopt;
    }

    // The messages received so far, from `from` on.
    std::vector<Message> messages(std::size_t from = 0) const {
        std::vector<Message> result;
        for (std::size_t i = from; i < received.size(); ++i) result.push_back(received[i].message);
        return result;
    }
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> result;
        for (const auto& envelope : received) {
            if (const auto* payload = envelope.message.get<T>()) result.push_back(*payload);
        }
        return result;
    }
    template <typename T>
    bool has() const {
        return !all<T>().empty();
    }
    // True once the connection has failed or been cancelled.
    bool closed() const { return closedAt.has_value(); }

    std::vector<Envelope> received;
    bool ready = false;
    std::optional<std::chrono::steady_clock::time_point> firstReceivedAt;
    std::optional<std::chrono::steady_clock::time_point> closedAt;
    std::uint64_t sequence = 0;

private:
    std::shared_ptr<FramedConnection> connection_;
};

// A ServerHost with a MockInjector, a ManualClock and the given store, its queue run
// on the test thread. Its listener offers the store's keys and the pairing code's
// key; like the app, the harness updates it on every change of the key set, on the
// port it first took, so the tablet's endpoint stays valid.
class ServerHarness {
public:
    using Configure = std::function<void(Coordinator::Configuration&)>;

    // The clock and the injector are declared before the host because services reads them while
    // the host is being built.
    explicit ServerHarness(const Configure& configure = {}, std::shared_ptr<DeviceStore> deviceStore = memoryStore())
        : clock(std::make_shared<ManualClock>(5'000'000'000)),
          injector(std::make_shared<MockInjector>()),
          host(services(configure, std::move(deviceStore))),
          io(host.queue()),
          store(host.deviceStore()),
          diagnostics(host.diagnostics()),
          coordinator(host.coordinator()) {
        host.setServerEventHandler([this](const Event& event) { events.push_back(event); });
        host.setListenerEventHandler([this](const ServiceAdvertiser::Event& event) { onListenerEvent(event); });
        // Registering a device changes the key set, so the listener is updated before a paired
        // tablet connects.
        store->setOnChange([this](const std::vector<KnownDevice>&) { updateListener(); });
        updateListener();
        // The key set always holds at least the pairing entry, so the first update starts the
        // listener and this waits for its Ready.
        awaitListener();
    }
    ~ServerHarness() {
        // These callbacks capture this; clearing them keeps the host and store from calling into a
        // destroyed harness.
        store->setOnChange(nullptr);
        host.setServerEventHandler(nullptr);
        host.setListenerEventHandler(nullptr);
    }

    // Uses the port from the last Ready event, so it is valid only once awaitListener has
    // succeeded.
    Endpoint endpoint() const { return *ConnectionFactory::endpoint("127.0.0.1", port); }
    // The preferred port is the one already taken, so a restarted listener stays reachable at the
    // same endpoint.
    ServerHost::ListenerSettings listenerSettings() const { return {serviceName, port, false}; }

    // Until the listener offers the current key set.
    void awaitListener() {
        // EXPECT rather than ASSERT: a timeout is recorded as a failure and the caller goes on.
        EXPECT_TRUE(runUntil([this] { return listening_; }));
    }

    bool runUntil(const std::function<bool()>& done) { return test::runUntil(io, done); }
    void settle() { test::settle(io); }
    SessionState state() const { return coordinator->state(); }

    // A tablet whose key the store holds, connected with that key and waiting for its hello.
    std::unique_ptr<TestPeer> connectPaired(const Uuid& id = tabletID, const Bytes& key = tabletKey) {
        // The store's change callback pushes the new key set to the listener before connect waits
        // on it.
        store->registerDevice(id, "Pad", key);
        return connect({DeviceKey::deviceIdentity(id), key});
    }
    std::unique_ptr<TestPeer> connectForPairing() {
        return connect({std::string(DeviceKey::pairingIdentity), pairingKey});
    }
    // Waits until the coordinator has taken the connection into a session or refused it as busy.
    std::unique_ptr<TestPeer> connect(SecureTransport::PSK psk) {
        awaitListener();
        // Only events after this index count, so a busy refusal or securing from an earlier
        // connection cannot decide this one.
        const auto before = events.size();
        auto peer = std::make_unique<TestPeer>(io, endpoint(), std::move(psk));
        std::optional<bool> taken;
        EXPECT_TRUE(runUntil([&] {
            for (const auto& event : eventsSince(before)) {
                if (event == Event{Event::StateChanged{SessionState::securing}}) taken = true;
                if (event == Event{SessionNotice::of(SessionNotice::Code::busyRejected)}) taken = false;
            }
            // Waits both for the TLS handshake and for the coordinator's verdict; a connection
            // that gets neither times out the EXPECT.
            return peer->ready && taken;
        }));
        // Nothing is recorded when the wait timed out without a verdict.
        if (taken) accepted.push_back(*taken);
        return peer;
    }

    // Declares major version 3 and full capture capabilities, so the coordinator accepts it and
    // answers with a DisplayList.
    static Hello hello(const Uuid& id = tabletID, std::string name = "Pad") {
        Capabilities capabilities;
        capabilities.capture = CaptureCapabilities{true, true, true, true};
        capabilities.transport = {65536, 8, 500, 2000};
        return Hello{"3.0", id, std::move(name), "iPadOS", capabilities};
    }

    // Runs until the peer holds a message of kind T beyond the first `seen` received.
    template <typename T>
    bool awaitMessage(const TestPeer& peer, std::size_t seen = 0) {
        // Scans from seen on every pass, so a reply that arrived before this call is still found
        // unless seen skips it.
        return runUntil([&] {
            for (std::size_t i = seen; i < peer.received.size(); ++i) {
                if (peer.received[i].message.get<T>()) return true;
            }
            return false;
        });
    }

    // The paired tablet through hello, mapping and start: `active` with the given mapping.
    std::unique_ptr<TestPeer> activeSession(const MappingConfig& mapping = absoluteMapping()) {
        // Each step waits for the computer's reply before sending the next, since the coordinator
        // moves through negotiating and ready in that order.
        auto peer = connectPaired();
        peer->send(hello());
        EXPECT_TRUE(awaitMessage<DisplayList>(*peer));
        peer->send(mapping);
        EXPECT_TRUE(awaitMessage<MappingAck>(*peer));
        peer->send(SessionStart{});
        EXPECT_TRUE(awaitMessage<SessionStart>(*peer));
        EXPECT_EQ(state(), SessionState::active);
        return peer;
    }

    // A session brought to `target`: securing, awaitingApproval (an unpaired tablet on the
    // pairing key), negotiating, ready, active or suspended.
    std::unique_ptr<TestPeer> sessionIn(SessionState target) {
        using S = SessionState;
        if (target == S::awaitingApproval) {
            // An unpaired tablet may use the pairing key only while pairing mode is on, so it is
            // switched on before connecting.
            coordinator->setPairingModeActive(true);
            auto peer = connectForPairing();
            deliver(*peer, hello(newTabletID, "New Pad"));
            deliver(*peer, PairRequest{newTabletID, "New Pad"});
            EXPECT_EQ(state(), target);
            return peer;
        }
        if (target == S::active) return activeSession();
        if (target == S::suspended) {
            auto peer = activeSession();
            // Pausing from the computer side sends SessionPause to the tablet, which is the sign
            // the state has become suspended.
            coordinator->pause("user");
            EXPECT_TRUE(awaitMessage<SessionPause>(*peer));
            return peer;
        }
        // Securing stops right after connect; negotiating also sends hello; ready sends the
        // mapping as well.
        auto peer = connectPaired();
        if (target != S::securing) {
            peer->send(hello());
            EXPECT_TRUE(awaitMessage<DisplayList>(*peer));
        }
        if (target == S::ready) {
            peer->send(absoluteMapping());
            EXPECT_TRUE(awaitMessage<MappingAck>(*peer));
        }
        EXPECT_EQ(state(), target);
        return peer;
    }

    // Runs the loop for a while, for what must not happen.
    void runFor(std::chrono::milliseconds duration) {
        // run_for returns at once on an io_context that has already stopped, so it is restarted
        // first; the loop then runs for the whole duration unless it runs out of work.
        io.restart();
        io.run_for(duration);
    }

    // Sends and waits until the coordinator has taken the frame in.
    void deliver(TestPeer& peer, Message message) {
        // Waits on the diagnostics frame counter rather than on a reply, so it also works for
        // messages the computer never answers.
        const auto before = diagnostics->snapshot().framesReceived;
        peer.send(std::move(message));
        EXPECT_TRUE(runUntil([&] { return diagnostics->snapshot().framesReceived > before; }));
    }
    void deliverEnvelope(TestPeer& peer, Message message, std::optional<Uuid> session) {
        const auto before = diagnostics->snapshot().framesReceived;
        peer.sendEnvelope(std::move(message), session);
        EXPECT_TRUE(runUntil([&] { return diagnostics->snapshot().framesReceived > before; }));
    }
    void deliverBytes(TestPeer& peer, const Bytes& bytes) {
        const auto before = diagnostics->snapshot().framesReceived;
        peer.sendBytes(bytes);
        EXPECT_TRUE(runUntil([&] { return diagnostics->snapshot().framesReceived > before; }));
    }

    std::vector<Event> eventsSince(std::size_t from) const {
        // from must not exceed the number of events so far, or the iterator would pass the end.
        return std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> result;
        for (const auto& event : events) {
            if (const auto* notice = std::get_if<Event::Notice>(&event.value)) result.push_back(notice->text());
        }
        return result;
    }
    // True when the injector reports no held button and no held modifier, the state every ended
    // session must leave behind.
    bool holdsNothing() const { return injector->heldButtons().empty() && injector->heldModifiers().empty(); }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<MockInjector> injector;
    ServerHost host;
    asio::io_context& io;
    std::shared_ptr<DeviceStore> store;
    std::shared_ptr<DiagnosticsRecorder> diagnostics;
    std::shared_ptr<Coordinator> coordinator;
    // The host calls back to read this on demand, so a test can change the displays after
    // construction.
    std::vector<DisplayInfo> displays{mainDisplay(), sideDisplay()};
    // This is read through the same kind of callback as the permission result, so tests can revoke
    // it at run time.
    bool permitted = true;
    std::vector<Event> events;
    // Whether each connection was taken (true) or refused as busy, in order.
    std::vector<bool> accepted;
    std::vector<ServiceAdvertiser::Event> listenerEvents;
    // The listener's port, kept across its restarts.
    std::uint16_t port = 0;
    const std::string serviceName = uniqueServiceName("Quillsway Test");

private:
    ServerHost::Services services(const Configure& configure, std::shared_ptr<DeviceStore> deviceStore) {
        Coordinator::Configuration configuration(computerID, "Desk", "1.2");
        // configure may change any default before the host exists, since the configuration is
        // fixed once the host is built.
        if (configure) configure(configuration);
        return {std::move(configuration),     injector, std::move(deviceStore), [this] { return displays; },
                [this] { return permitted; }, clock};
    }

    // Registering a device changes the key set; marking one seen does not. A running
    // listener takes a new set in place; only a first set starts it.
    void updateListener() {
        auto keys = host.listenerKeys(pairingCode);
        // An unchanged set, as when a device is only marked seen, causes no listener update and no
        // new event.
        if (keys == offeredKeys_) return;
        // Only starting from no keys or stopping to none brings a new Ready, so only then must
        // awaitListener wait again; an in-place change leaves listening_ true.
        if (keys.empty() || offeredKeys_.empty()) listening_ = false;
        offeredKeys_ = std::move(keys);
        host.updateListener(listenerSettings(), pairingCode);
    }

    void onListenerEvent(const ServiceAdvertiser::Event& event) {
        listenerEvents.push_back(event);
        if (const auto* ready = std::get_if<ServiceAdvertiser::Event::Ready>(&event.value)) {
            // Keeping the port makes later settings ask for the same one, so an endpoint a tablet
            // already holds stays valid.
            port = ready->port;
            listening_ = true;
        } else if (const auto* failed = std::get_if<ServiceAdvertiser::Event::Failed>(&event.value)) {
            // Any listener failure fails the current test, with its reason in the message.
            ADD_FAILURE() << "listener failed: " << failed->reason;
        }
    }

    // This starts empty, so the first non-empty key set counts as a start.
    std::vector<SecureTransport::PSK> offeredKeys_;
    bool listening_ = false;
};

// Shorthands for expected events.
inline Event stateChanged(SessionState state) { return Event{Event::StateChanged{state}}; }
inline Event peerChanged(std::optional<Coordinator::Peer> peer) { return Event{Event::PeerChanged{std::move(peer)}}; }
inline Event mappingChanged(std::optional<MappingConfig> mapping) {
    return Event{Event::MappingChanged{std::move(mapping)}};
}
inline Event notice(SessionNotice::Code code, std::string detail = {}) {
    return Event{SessionNotice::of(code, std::move(detail))};
}
inline Event failedNotice(SessionFailure reason) { return Event{SessionNotice::failed(reason)}; }

} // namespace quillsway::test
