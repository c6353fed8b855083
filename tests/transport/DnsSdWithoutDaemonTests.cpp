#include "transport/AvahiClientConnection.hpp"
#include "transport/DnsSdPublisher.hpp"
#include "transport/DnsSdResolver.hpp"
#include "transport/ServiceBrowser.hpp"

#include "DnsSdTestSupport.hpp"

#include <avahi-common/error.h>

#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace quillsway {
namespace {

// Publishing, browsing and resolving each report, in words, that the daemon
// cannot be reached, and nothing throws.
void useDnsSdWithoutSystemBus() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillsway", 1);
    asio::io_context queue;
    std::vector<std::string> reasons;

    auto publisher = DnsSdPublisher::create(queue);
    publisher->setHandler([&](const DnsSdPublisher::Event& event) {
        // Owners may swap handlers from inside one; this one's captures must survive it.
        publisher->setHandler([](const DnsSdPublisher::Event&) {});
        if (const auto* failed = std::get_if<DnsSdPublisher::Event::Failed>(&event.value)) {
            reasons.push_back(failed->reason);
        }
    });
    publisher->publish("Unreachable", Uuid::random(), 4242);

    auto browser = ServiceBrowser::create(queue);
    browser->setHandler([&](const ServiceBrowser::Event& event) {
        browser->setHandler([](const ServiceBrowser::Event&) {});
        if (const auto* failed = std::get_if<ServiceBrowser::Event::Failed>(&event.value)) {
            reasons.push_back(failed->reason);
        }
    });
    browser->start(false);

    auto resolver = DnsSdResolver::create(queue);
    resolver->resolve({"Unreachable", "_quillsway._tcp", "local"}, [&](const DnsSdResolver::Result& result) {
        if (const auto* failed = std::get_if<std::string>(&result)) {
            reasons.push_back("Cannot connect: " + *failed);
        }
    });

    test::runUntil(queue, [&] { return reasons.size() >= 3; });
    for (const auto& reason : reasons) {
        std::cerr << reason << "\n";
    }
    std::exit(reasons.size() == 3 ? 0 : 1);
}

// libdbus reads the bus address once per process, hence a fresh process.
TEST(DnsSdWithoutDaemon, PublishingBrowsingAndResolvingSayTheDaemonIsOutOfReach) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(useDnsSdWithoutSystemBus(), ::testing::ExitedWithCode(0),
                "Not advertised on the network: cannot reach avahi-daemon \\(.+\\)\n"
                "Cannot look for computers on the network: cannot reach avahi-daemon \\(.+\\)\n"
                "Cannot connect: cannot reach avahi-daemon \\(.+\\)\n");
}

// Runs `act` on a fresh publisher or browser, then the queue: how many
// events its handler hears.
template <typename Source>
int eventsHeard(const std::function<void(Source&)>& act) {
    asio::io_context queue;
    const auto source = Source::create(queue);
    int heard = 0;
    source->setHandler([&](const typename Source::Event&) { ++heard; });
    act(*source);
    test::settle(queue);
    return heard;
}

// Every call fails at once without a bus, so each run's event is queued
// before the owner ends or restarts that run.
void dropEventsOfEndedRuns() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillsway", 1);
    const auto id = Uuid::random();
    struct Case {
        std::string what;
        int heard;
        int expected;
    };
    const std::vector<Case> cases = {
        {"publish, withdraw", eventsHeard<DnsSdPublisher>([&](DnsSdPublisher& p) {
             p.publish("Gone", id, 4242);
             p.withdraw();
         }),
         0},
        {"publish, publish again", eventsHeard<DnsSdPublisher>([&](DnsSdPublisher& p) {
             p.publish("Old", id, 4242);
             p.publish("New", id, 4242);
         }),
         1},
        {"start, stop", eventsHeard<ServiceBrowser>([](ServiceBrowser& b) {
             b.start(false);
             b.stop();
         }),
         0},
        {"start, start again", eventsHeard<ServiceBrowser>([](ServiceBrowser& b) {
             b.start(false);
             b.start(false);
         }),
         1},
    };
    int wrong = 0;
    for (const auto& c : cases) {
        std::cerr << c.what << ": heard " << c.heard << ", expected " << c.expected << "\n";
        wrong += c.heard != c.expected;
    }
    std::exit(wrong);
}

TEST(DnsSdWithoutDaemon, EventsOfAnEndedOrRestartedRunAreDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dropEventsOfEndedRuns(), ::testing::ExitedWithCode(0), "");
}

// The client's replacement after the bus goes away is due at the same turn
// of the loop as something that closes or releases the connection, and runs
// after it. A private bus without avahi-daemon stands in for the system bus.
void replaceAfterTheOwnerIsDone(bool release) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillsway-bus-" + Uuid::random().toString());
    std::filesystem::create_directory(folder);
    const auto address = "unix:path=" + (folder / "bus").string();
    test::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address", "--address=" + address});
    if (!bus.waitForOutput(address)) {
        std::cerr << "no private bus\n";
        std::exit(2);
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    asio::io_context queue;
    std::vector<AvahiClientState> states;
    auto connection =
        AvahiClientConnection::create(queue, [&](AvahiClientState state, int) { states.push_back(state); });
    if (connection->open() != AVAHI_OK) {
        std::exit(3);
    }
    bus.stop();
    if (!test::runUntil(queue, [&] { return !states.empty() && states.back() == AVAHI_CLIENT_FAILURE; })) {
        std::cerr << "the client never saw the bus go\n";
        std::exit(4);
    }
    const auto statesSeen = states.size();

    asio::steady_timer ownerDone(queue, std::chrono::steady_clock::now());
    ownerDone.async_wait([&](const std::error_code&) {
        if (release) {
            connection.reset();
        } else {
            connection->close();
        }
    });
    // Not running the loop until both deadlines have passed puts both
    // handlers in the same turn, the owner's first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    test::settle(queue);
    std::filesystem::remove_all(folder);
    std::cerr << "states after the owner was done: " << states.size() - statesSeen << "\n";
    std::exit(states.size() == statesSeen && (release || connection->client() == nullptr) ? 0 : 1);
}

TEST(DnsSdWithoutDaemon, AClientReplacementDueWhenTheOwnerClosesOrReleasesNeverRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool release : {false, true}) {
        EXPECT_EXIT(replaceAfterTheOwnerIsDone(release), ::testing::ExitedWithCode(0),
                    "states after the owner was done: 0\n")
            << (release ? "released" : "closed");
    }
}

} // namespace
} // namespace quillsway
