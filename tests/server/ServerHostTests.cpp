#include "LogCapture.hpp"
#include "server/ServerHarness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

using namespace quillsway;
using namespace quillsway::test;

namespace {

using ListenerEvent = ServiceAdvertiser::Event;

SecureTransport::PSK deviceKey(const Uuid& id, const Bytes& key) { return {DeviceKey::deviceIdentity(id), key}; }
const SecureTransport::PSK pairingEntry{std::string(DeviceKey::pairingIdentity), pairingKey};

// Runs until the listener reports an event of kind T after the first `seen`; gives its index.
template <typename T>
std::optional<std::size_t> awaitListenerEvent(ServerHarness& h, std::size_t seen) {
    std::optional<std::size_t> found;
    h.runUntil([&] {
        for (std::size_t i = seen; i < h.listenerEvents.size() && !found; ++i) {
            if (std::holds_alternative<T>(h.listenerEvents[i].value)) found = i;
        }
        return found.has_value();
    });
    return found;
}

// A tablet whose handshake the listener refuses: it never becomes ready.
void expectRefused(ServerHarness& h, SecureTransport::PSK psk) {
    TestPeer peer(h.io, h.endpoint(), std::move(psk));
    EXPECT_TRUE(h.runUntil([&] { return peer.closed(); }));
    EXPECT_FALSE(peer.ready);
}

// For a tablet whose loop the test runs: sends and runs until a reply of kind Reply arrives.
template <typename Reply>
bool exchange(asio::io_context& tablet, TestPeer& peer, Message message) {
    const auto seen = peer.received.size();
    peer.send(std::move(message));
    return runUntil(tablet, [&] {
        for (std::size_t i = seen; i < peer.received.size(); ++i) {
            if (peer.received[i].message.get<Reply>()) return true;
        }
        return false;
    });
}

std::size_t threadsNamed(const std::string& name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name;
    }
    return count;
}

TEST(ServerHostTest, ListenerOffersTheStoreKeysInListOrderThenThePairingEntryAndNothingWithoutKeys) {
    ServerHarness h;
    h.store->setOnChange(nullptr); // the test drives the listener itself
    h.store->registerDevice(tabletID, "Pad", tabletKey);
    h.store->registerDevice(otherTabletID, "Other", otherTabletKey);
    h.store->registerDevice(tabletID, "Pad", tabletKey); // paired again: now last in the list
    const auto other = deviceKey(otherTabletID, otherTabletKey);
    const auto tablet = deviceKey(tabletID, tabletKey);
    EXPECT_EQ(h.host.listenerKeys(std::nullopt), (std::vector<SecureTransport::PSK>{other, tablet}));
    EXPECT_EQ(h.host.listenerKeys(pairingCode), (std::vector<SecureTransport::PSK>{other, tablet, pairingEntry}));

    // Without the code its key no longer opens the running listener; the devices' keys do.
    auto seen = h.listenerEvents.size();
    EXPECT_EQ(h.host.updateListener(h.listenerSettings(), std::nullopt), 2u);
    expectRefused(h, pairingEntry);
    auto peer = h.connectPaired(otherTabletID, otherTabletKey);
    h.coordinator->disconnect("user");

    // No keys at all: nothing listens, also when the listener was running.
    h.store->removeAll();
    EXPECT_TRUE(h.host.listenerKeys(std::nullopt).empty());
    seen = h.listenerEvents.size();
    EXPECT_EQ(h.host.updateListener(h.listenerSettings(), std::nullopt), 0u);
    ASSERT_TRUE(awaitListenerEvent<ListenerEvent::Stopped>(h, seen));
    h.settle();
    EXPECT_TRUE(std::none_of(
        h.listenerEvents.begin() + std::ptrdiff_t(seen), h.listenerEvents.end(),
        [](const ListenerEvent& event) { return std::holds_alternative<ListenerEvent::Ready>(event.value); }));
    const auto failures = h.diagnostics->snapshot().failedHandshakes;
    expectRefused(h, tablet);
    EXPECT_EQ(h.diagnostics->snapshot().failedHandshakes, failures); // refused at connect: no handshake ran
}

// A port outside 0…65535 is clamped, never wrapped: 70000 would wrap to 4464, -5 to 65531.
TEST(ServerHostTest, PreferredPortIsClampedIntoTheValidRange) {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    range >> lowest >> highest;
    ASSERT_LT(highest, 65531u); // so a wrapped -5 is told from a port the system chose

    struct Row {
        std::int64_t preferred;
        std::function<bool(std::uint16_t)> expected;
    };
    const std::vector<Row> rows = {
        {70000, [](std::uint16_t port) { return port == 65535; }},
        {-5, [&](std::uint16_t port) { return port >= lowest && port <= highest; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.preferred);
        ServerHarness h;
        auto settings = h.listenerSettings();
        settings.preferredPort = row.preferred;
        // A fresh start: the running listener would take the system's choice as its own.
        h.host.stopListener();
        const auto seen = h.listenerEvents.size();
        h.host.updateListener(settings, pairingCode);
        const auto ready = awaitListenerEvent<ListenerEvent::Ready>(h, seen);
        ASSERT_TRUE(ready);
        const auto port = std::get<ListenerEvent::Ready>(h.listenerEvents[*ready].value).port;
        EXPECT_TRUE(row.expected(port)) << port;
        EXPECT_EQ(h.port, port);
        h.connectForPairing();
        EXPECT_EQ(h.accepted, (std::vector<bool>{true}));
    }
}

// Whoever follows the listener's port learns of a change from the step that ran it:
// by then the old port is closed, and every report after it is the new listener's.
TEST(ServerHostTest, AListenerChangeIsFollowedByTheNewListenersReportsOnly) {
    const auto refuses = [](std::uint16_t port) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        asio::error_code error;
        socket.connect({asio::ip::address_v4::loopback(), port}, error);
        return error == asio::error::connection_refused;
    };
    struct Row {
        const char* what;
        std::function<void(ServerHarness&, std::function<void()>)> change;
        bool listens;
    };
    const std::vector<Row> rows = {
        {"replaced",
         [](ServerHarness& h, std::function<void()> applied) {
             h.host.updateListener({h.serviceName, 0, true}, pairingCode, std::move(applied));
         },
         true},
        {"left without keys",
         [](ServerHarness& h, std::function<void()> applied) {
             h.host.updateListener(h.listenerSettings(), std::nullopt, std::move(applied));
         },
         false},
        {"stopped", [](ServerHarness& h, std::function<void()> applied) { h.host.stopListener(std::move(applied)); },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServerHarness h;
        const auto old = h.port;
        const auto seen = h.listenerEvents.size();
        std::optional<bool> oldRefused;
        row.change(h, [&] { oldRefused = refuses(old); });
        ASSERT_TRUE(h.runUntil([&] { return oldRefused.has_value(); }));
        EXPECT_TRUE(*oldRefused);
        if (row.listens) {
            ASSERT_TRUE(awaitListenerEvent<ListenerEvent::Ready>(h, seen));
        }
        h.settle();
        std::vector<std::uint16_t> ready;
        for (auto i = seen; i < h.listenerEvents.size(); ++i) {
            if (const auto* event = std::get_if<ListenerEvent::Ready>(&h.listenerEvents[i].value)) {
                ready.push_back(event->port);
            }
        }
        EXPECT_EQ(ready.size(), row.listens ? 1u : 0u);
        if (row.listens && !ready.empty()) {
            EXPECT_NE(ready[0], old);
        }
    }
}

// A stranger can fail handshakes as fast as it likes: each is counted, the log gets one line.
TEST(ServerHostTest, FailedHandshakesAreCountedAndLoggedOnceInAMinute) {
    LogCapture log;
    ServerHarness h;
    h.store->registerDevice(tabletID, "Pad", tabletKey);
    h.awaitListener();
    const auto handshakeLines = [&] {
        std::vector<std::pair<Log::Level, std::string>> lines;
        for (const auto& line : log.lines()) {
            if (line.second.find("handshake") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    const std::vector<SecureTransport::PSK> strangers = {
        deviceKey(tabletID, otherTabletKey),      // a device we hold, with the wrong key
        deviceKey(otherTabletID, otherTabletKey), // a device we do not hold
        {std::string(DeviceKey::pairingIdentity), Bytes(32, 0xC3)},
        deviceKey(tabletID, otherTabletKey),
    };
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        expectRefused(h, strangers[i]);
        ASSERT_TRUE(h.runUntil([&] { return h.diagnostics->snapshot().failedHandshakes == std::int64_t(i + 1); }));
        const auto lines = handshakeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, Log::Level::notice);
    }
    h.settle();
    EXPECT_EQ(std::count_if(h.listenerEvents.begin(), h.listenerEvents.end(),
                            [](const ListenerEvent& event) {
                                return std::holds_alternative<ListenerEvent::HandshakeFailed>(event.value);
                            }),
              4);
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.state(), SessionState::idle);

    // The paired tablet still gets in.
    h.connectPaired();
    EXPECT_EQ(h.accepted, (std::vector<bool>{true}));
}

// On the host's own thread: shutting down stops the session with the reason, releases
// all input, lets the stop reach the tablet and joins the thread.
TEST(ServerHostTest, ShutdownEndsTheSessionOnItsThreadAndJoinsIt) {
    auto injector = std::make_shared<MockInjector>();
    std::optional<ServerHost> host;
    host.emplace(ServerHost::Services{Coordinator::Configuration(computerID, "Desk", "1.2"), injector, memoryStore(),
                                      [] { return std::vector<DisplayInfo>{mainDisplay()}; }, [] { return true; },
                                      std::make_shared<ManualClock>(5'000'000'000)});
    host->deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    std::promise<std::uint16_t> ready;
    host->setListenerEventHandler([&](const ListenerEvent& event) {
        if (const auto* r = std::get_if<ListenerEvent::Ready>(&event.value)) ready.set_value(r->port);
    });
    const auto netThreads = threadsNamed("quillsway.net");
    host->startThread();
    host->updateListener({uniqueServiceName("Quillsway Test"), 0, false}, std::nullopt);
    auto port = ready.get_future();
    ASSERT_EQ(port.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(threadsNamed("quillsway.net"), netThreads + 1); // named before it ran the queue

    asio::io_context tablet;
    TestPeer peer(tablet, *ConnectionFactory::endpoint("127.0.0.1", port.get()), deviceKey(tabletID, tabletKey));
    ASSERT_TRUE(exchange<DisplayList>(tablet, peer, ServerHarness::hello()));
    ASSERT_TRUE(exchange<MappingAck>(tablet, peer, absoluteMapping()));
    ASSERT_TRUE(exchange<SessionStart>(tablet, peer, SessionStart{}));
    peer.send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    ASSERT_TRUE(exchange<Pong>(tablet, peer, Ping{1})); // answered after the button went down

    host->shutdown("quit");
    EXPECT_EQ(threadsNamed("quillsway.net"), netThreads);
    EXPECT_EQ(injector->calls().back(), Call(Call::ReleaseAll{}));
    EXPECT_TRUE(injector->heldButtons().empty());
    EXPECT_EQ(host->coordinator()->state(), SessionState::idle);
    ASSERT_TRUE(runUntil(tablet, [&] { return peer.has<SessionStop>(); }));
    EXPECT_EQ(peer.all<SessionStop>(), (std::vector<SessionStop>{{"quit"}}));
    host.reset(); // already shut down: the destructor does nothing more
}

// Without a thread of its own the owner runs the queue: shutdown leaves it and the session alone.
TEST(ServerHostTest, ShutdownWithoutItsThreadChangesNothing) {
    ServerHarness h;
    auto peer = h.activeSession();
    const auto calls = h.injector->calls();
    h.host.shutdown("quit");
    h.settle();
    EXPECT_EQ(h.state(), SessionState::active);
    h.deliver(*peer, Ping{3});
    ASSERT_TRUE(h.awaitMessage<Pong>(*peer));
    EXPECT_FALSE(peer->has<SessionStop>());
    EXPECT_EQ(h.injector->calls(), calls);
}

} // namespace
