/*
 * Runs the advertiser against a real avahi-daemon. It checks that the listener is published over
 * DNS-SD, found by a ServiceBrowser, reachable through the browsed service endpoint, published
 * again on restart and withdrawn on stop. AdvertiserLog turns the advertiser's events into
 * strings, so the order of ready, publication and stop events can be compared as a whole. A
 * separate death test points D-Bus at a system bus that does not exist, and checks that the
 * listener still comes up and reports why it is not published.
 */
#include "transport/ConnectionFactory.hpp"
#include "transport/DnsSdResolver.hpp"
#include "transport/ServiceAdvertiser.hpp"
#include "transport/ServiceBrowser.hpp"

#include "DnsSdTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace quillsway {
namespace {

using Event = ServiceAdvertiser::Event;

const auto deviceKey = test::psk("quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", 0xA1);
const auto otherKey = test::psk("quillsway-dev-v1:0F1E2D3C-4B5A-4968-8776-5A4B3C2D1E0F", 0xB2);

// What the advertiser reported, in order.
struct AdvertiserLog {
    // Holds every non-connection event as a kind:detail string. New connections go to connections
    // instead, so they can be kept and driven.
    std::vector<std::string> entries;
    std::vector<std::shared_ptr<FramedConnection>> connections;

    void attach(ServiceAdvertiser& advertiser) {
        // Any event not matched by an earlier branch is read as HandshakeFailed.
        advertiser.setHandler([this](const Event& event) {
            if (const auto* ready = std::get_if<Event::Ready>(&event.value)) {
                entries.push_back("ready:" + std::to_string(ready->port));
            } else if (const auto* failed = std::get_if<Event::Failed>(&event.value)) {
                entries.push_back("failed:" + failed->reason);
            } else if (const auto* incoming = std::get_if<Event::NewConnection>(&event.value)) {
                connections.push_back(incoming->connection);
            } else if (std::holds_alternative<Event::Stopped>(event.value)) {
                entries.push_back("stopped");
            } else if (const auto* published = std::get_if<Event::Published>(&event.value)) {
                entries.push_back("published:" + published->name);
            } else if (const auto* unpublished = std::get_if<Event::PublicationFailed>(&event.value)) {
                entries.push_back("publicationFailed:" + unpublished->reason);
            } else {
                entries.push_back("handshakeFailed:" + std::get<Event::HandshakeFailed>(event.value).reason);
            }
        });
    }

    // Matches the whole string exactly, so "ready" alone would not match "ready:<port>".
    bool has(const std::string& entry) const {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
};

class ServiceAdvertiserPublicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_AVAHI();
        log_.attach(*advertiser_);
        // Each Results event carries the whole current list, so found_ is replaced rather than
        // merged.
        browser_->setHandler([this](const ServiceBrowser::Event& event) {
            if (const auto* results = std::get_if<ServiceBrowser::Event::Results>(&event.value)) {
                found_ = results->services;
            }
        });
        browser_->start(false);
    }

    // Looks a service up by exact name in the browser's latest list, and gives nullopt when it is
    // absent.
    std::optional<DiscoveredService> find(const std::string& name) const {
        for (const auto& service : found_) {
            if (service.name == name) {
                return service;
            }
        }
        return std::nullopt;
    }

    // A random suffix keeps this run's publication apart from others on the same daemon.
    const std::string name_ = "Advertised-" + Uuid::random().toString().substr(0, 8);
    const Uuid computerID_ = Uuid::random();
    asio::io_context io_;
    std::shared_ptr<ServiceAdvertiser> advertiser_ = ServiceAdvertiser::create(io_);
    std::shared_ptr<ServiceBrowser> browser_ = ServiceBrowser::create(io_);
    AdvertiserLog log_;
    std::vector<DiscoveredService> found_;
};

// The whole road of a tablet: browse, pick the computer, connect by its
// service endpoint alone.
TEST_F(ServiceAdvertiserPublicationTest, BrowsedServiceLeadsToASecureConnectionAndLeavesWithTheListener) {
    advertiser_->start(name_, computerID_, SecureTransport::fixedKeys({deviceKey}), 0, false);
    // Waits for both sides: the advertiser saying it has published, and the browser listing the
    // name.
    ASSERT_TRUE(test::runUntil(io_, [&] { return log_.has("published:" + name_) && find(name_); }));
    const auto port = *advertiser_->port();
    // So far there are exactly two events: ready with the bound port, then published.
    EXPECT_EQ(log_.entries, (std::vector<std::string>{"ready:" + std::to_string(port), "published:" + name_}));
    EXPECT_EQ(find(name_)->computerID, computerID_);
    EXPECT_EQ(find(name_)->protocolMajor, 1);

    // The client gets only the browsed Endpoint::Service, so resolving host and port is left to
    // the connection.
    auto client = ConnectionFactory::connect(find(name_)->endpoint, deviceKey, false, io_);
    test::Recorder clientEvents, serverEvents;
    clientEvents.attach(*client);
    client->start();
    ASSERT_TRUE(test::runUntil(io_, [&] { return !log_.connections.empty(); }));
    serverEvents.takeOver(*log_.connections.front());
    // Both ends must reach ready before the PSK handshake counts as done.
    ASSERT_TRUE(test::runUntil(io_, [&] { return clientEvents.ready == 1 && serverEvents.ready == 1; }));
    EXPECT_EQ(log_.connections.front()->pskIdentity(), deviceKey.identity);
    client->cancel();

    // A restart (another interface choice) moves the publication to the new listener's port.
    advertiser_->start(name_, computerID_, SecureTransport::fixedKeys({deviceKey, otherKey}), 0, true);
    // The browser may see the old publication leave before the new one comes.
    ASSERT_TRUE(test::runUntil(
        io_, [&] { return log_.entries.size() >= 5 && log_.entries.back() == "published:" + name_ && find(name_); }));
    // The wait above needs five entries (ready, published, stopped, ready, published), so the
    // second publication has landed. Resolving the service now must give the restarted listener's
    // port.
    std::optional<Endpoint::HostPort> resolved;
    DnsSdResolver::forConnections(io_)(
        std::get<Endpoint::Service>(find(name_)->endpoint.value),
        [&](std::optional<Endpoint::HostPort> address, std::string) { resolved = address; });
    ASSERT_TRUE(test::runUntil(io_, [&] { return resolved.has_value(); }));
    EXPECT_EQ(resolved->port, *advertiser_->port());

    advertiser_->stop();
    // Stopping withdraws the publication, so the browser drops the name and stopped is the last
    // event.
    ASSERT_TRUE(test::runUntil(io_, [&] { return !find(name_); }));
    EXPECT_EQ(log_.entries.back(), "stopped");
}

// Without a reachable daemon the computer still listens and says why it
// cannot be found.
void advertiseWithoutSystemBus() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillsway", 1);
    // Runs inside the death-test child, so the bad bus address and the std::exit affect only that
    // process.
    asio::io_context io;
    auto advertiser = ServiceAdvertiser::create(io);
    AdvertiserLog log;
    log.attach(*advertiser);
    advertiser->start("Office", Uuid::random(), SecureTransport::fixedKeys({deviceKey}), 0, false);
    // The result of the wait is not checked here; the exit code below carries the verdict.
    test::runUntil(io, [&] { return log.entries.size() >= 2; });
    for (const auto& entry : log.entries) {
        // EXPECT_EXIT matches its pattern against the child's stderr, so the events are printed
        // there one per line.
        std::cerr << entry << "\n";
    }
    // Exit 0 needs the listener running and exactly two events. The pattern requires those to be
    // ready, then the publication failure.
    std::exit(advertiser->isRunning() && log.entries.size() == 2 ? 0 : 1);
}

TEST(ServiceAdvertiserWithoutDaemon, KeepsListeningAndReportsThePublicationProblem) {
    // The threadsafe style runs the death test in a newly started copy of the test binary rather
    // than in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(advertiseWithoutSystemBus(), ::testing::ExitedWithCode(0),
                "ready:[0-9]+\npublicationFailed:Not advertised on the network: cannot reach avahi-daemon");
}

} // namespace
} // namespace quillsway
