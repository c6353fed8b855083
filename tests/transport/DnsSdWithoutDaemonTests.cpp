#include "transport/DnsSdPublisher.hpp"
#include "transport/ServiceBrowser.hpp"
#include "transport/DnsSdResolver.hpp"

#include "DnsSdTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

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
    resolver->resolve({"Unreachable", "_quillsway._tcp", "local"},
                      [&](const DnsSdResolver::Result& result) {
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

} // namespace
} // namespace quillsway
