/*
 * Exercises ServiceBrowser and DnsSdResolver against a live avahi-daemon. Services are published
 * by DnsSdPublisher, by avahi-publish child processes, or directly through an Avahi entry group.
 * The fixture's handler checks that every Results list is sorted by name, keeps the latest list,
 * counts Results events and records failures; find looks a name up in that latest list. The tests
 * cover resolving to a connectable address, reading TXT values, ordering and removal, silence
 * after stop, the tracking bound, and resolving an absent service.
 */
#include "transport/AvahiClientConnection.hpp"
#include "transport/DnsSdPublisher.hpp"
#include "transport/DnsSdResolver.hpp"
#include "transport/ServiceBrowser.hpp"

#include "DnsSdTestSupport.hpp"

#include <avahi-client/publish.h>
#include <avahi-common/error.h>

#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillsway {
namespace {

using Event = ServiceBrowser::Event;

class ServiceBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_AVAHI();
        browser_->setHandler([this](const Event& event) {
            if (const auto* results = std::get_if<Event::Results>(&event.value)) {
                // Every list the browser reports must already be sorted by name, whatever order
                // the services appeared in.
                EXPECT_TRUE(std::is_sorted(results->services.begin(), results->services.end(),
                                           [](const auto& a, const auto& b) { return a.name < b.name; }));
                latest_ = results->services;
                ++resultEvents_;
            } else {
                failures_.push_back(std::get<Event::Failed>(event.value).reason);
            }
        });
    }

    std::optional<DiscoveredService> find(const std::string& name) const {
        for (const auto& service : latest_) {
            if (service.name == name) {
                return service;
            }
        }
        return std::nullopt;
    }

    // Names are unique per run: tests may share one daemon at the same time.
    const std::string tag_ = Uuid::random().toString().substr(0, 8);
    asio::io_context queue_;
    std::shared_ptr<ServiceBrowser> browser_ = ServiceBrowser::create(queue_);
    std::vector<DiscoveredService> latest_;
    int resultEvents_ = 0;
    std::vector<std::string> failures_;
};

TEST_F(ServiceBrowserTest, FindsOurPublicationResolvesItToAReachableAddressAndSeesItGo) {
    // A real listener on an ephemeral port gives the resolved address something to connect to.
    asio::ip::tcp::acceptor acceptor(queue_, {asio::ip::tcp::v4(), 0});
    const auto port = acceptor.local_endpoint().port();
    const auto computerID = Uuid::random();
    const auto name = "Found-" + tag_;
    auto publisher = DnsSdPublisher::create(queue_);
    publisher->publish(name, computerID, port);
    browser_->start(false);

    ASSERT_TRUE(test::runUntil(queue_, [&] { return find(name).has_value(); }));
    const auto found = *find(name);
    EXPECT_EQ(found.computerID, computerID);
    EXPECT_EQ(found.protocolMajor, 1);
    // A browsed service carries a DNS-SD service endpoint, not a resolved host and port.
    const auto* service = std::get_if<Endpoint::Service>(&found.endpoint.value);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->name, name);
    EXPECT_EQ(service->type, "_quillsway._tcp");

    std::optional<DnsSdResolver::Result> resolved;
    auto resolver = DnsSdResolver::create(queue_);
    resolver->resolve(*service, [&](const DnsSdResolver::Result& result) { resolved = result; });
    ASSERT_TRUE(test::runUntil(queue_, [&] { return resolved.has_value(); }));
    const auto* address = std::get_if<Endpoint::HostPort>(&*resolved);
    // A Result holds either an address or an error string; the string is printed here if
    // resolution failed.
    ASSERT_NE(address, nullptr) << std::get<std::string>(*resolved);
    EXPECT_EQ(address->port, port);
    asio::ip::tcp::socket client(queue_);
    std::error_code error;
    // Connecting and then accepting proves the resolved host and port reach this listener.
    client.connect({asio::ip::make_address(address->host, error), address->port}, error);
    ASSERT_FALSE(error) << address->host << ":" << address->port << ": " << error.message();
    asio::ip::tcp::socket accepted(queue_);
    acceptor.accept(accepted);

    // Withdrawing the publication must remove the name from a later list without any failure being
    // reported.
    publisher->withdraw();
    ASSERT_TRUE(test::runUntil(queue_, [&] { return !find(name).has_value(); }));
    EXPECT_TRUE(failures_.empty());
}

// TXT values are hints from anyone on the network: whatever they hold, the
// service is listed and only well-formed values are taken.
TEST_F(ServiceBrowserTest, TxtValuesAreTakenOnlyWhenWellFormed) {
    const auto id = Uuid::random();
    std::string lowerId = id.toString();
    std::transform(lowerId.begin(), lowerId.end(), lowerId.begin(), ::tolower);
    // Each case holds the TXT strings to publish and the values the browser should take from them;
    // nullopt means the value is not taken.
    struct Case {
        std::vector<std::string> txt;
        std::optional<std::int64_t> protocolMajor;
        std::optional<Uuid> computerID;
    };
    // A sign is allowed: "+1" gives 1 and "-3" gives -3. Empty, non-numeric, key-only and 20-digit
    // values are not taken. Of two v entries the first is taken. An "ID" key with an upper-case
    // UUID gives the same ID as the lower-case form. The 240-character values are not taken for
    // either field.
    const std::vector<Case> cases = {
        {{"v=2", "id=" + lowerId}, 2, id},
        {{"v=+1"}, 1, std::nullopt},
        {{"v=-3"}, -3, std::nullopt},
        {{"v="}, std::nullopt, std::nullopt},
        {{"v=x"}, std::nullopt, std::nullopt},
        {{"v"}, std::nullopt, std::nullopt},
        {{"v=99999999999999999999"}, std::nullopt, std::nullopt},
        {{"v=1", "id=not-a-uuid"}, 1, std::nullopt},
        {{"v=2", "v=3", "ID=" + id.toString()}, 2, id},
        {{}, std::nullopt, std::nullopt},
        {{"v=" + std::string(240, '1'), "id=" + std::string(240, 'A'), "x=" + std::string(250, 'y')},
         std::nullopt,
         std::nullopt},
    };
    std::vector<std::unique_ptr<test::ChildProcess>> publishers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto name = "Txt-" + std::to_string(i) + "-" + tag_;
        // Each case gets its own avahi-publish child, with a distinct name and port 4000 plus its
        // index.
        std::vector<std::string> argv = {"avahi-publish", "-s", name, "_quillsway._tcp", std::to_string(4000 + i)};
        argv.insert(argv.end(), cases[i].txt.begin(), cases[i].txt.end());
        publishers.push_back(std::make_unique<test::ChildProcess>(argv));
        // Waiting for avahi-publish to confirm the name means every case is registered before the
        // browser starts.
        ASSERT_TRUE(publishers.back()->waitForOutput("Established under name '" + name + "'"));
    }

    browser_->start(false);
    // All eleven names must appear, hence the 20 s limit.
    ASSERT_TRUE(test::runUntil(
        queue_,
        [&] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (!find("Txt-" + std::to_string(i) + "-" + tag_)) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(20)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto service = *find("Txt-" + std::to_string(i) + "-" + tag_);
        EXPECT_EQ(service.protocolMajor, cases[i].protocolMajor) << service.name;
        EXPECT_EQ(service.computerID, cases[i].computerID) << service.name;
    }
}

TEST_F(ServiceBrowserTest, ListsKitchenBeforeOfficeAndDropsWhatIsWithdrawn) {
    test::ChildProcess office({"avahi-publish", "-s", "Office-" + tag_, "_quillsway._tcp", "4001"});
    test::ChildProcess kitchen({"avahi-publish", "-s", "Kitchen-" + tag_, "_quillsway._tcp", "4002"});
    browser_->start(false);
    ASSERT_TRUE(test::runUntil(queue_, [&] { return find("Office-" + tag_) && find("Kitchen-" + tag_); }));
    // Gives the position of a name in the latest list, so the two positions can be compared.
    const auto at = [&](const std::string& name) {
        return std::find_if(latest_.begin(), latest_.end(), [&](const auto& s) { return s.name == name; });
    };
    // Sorted by name, Kitchen comes first whatever order the services were published in.
    EXPECT_LT(at("Kitchen-" + tag_), at("Office-" + tag_));

    // Stopping the child withdraws Office, while Kitchen must stay listed.
    office.stop();
    ASSERT_TRUE(test::runUntil(queue_, [&] { return !find("Office-" + tag_); }));
    EXPECT_TRUE(find("Kitchen-" + tag_));

    browser_->stop();
    // Events are counted after stop, so any later Results could only come from the stopped
    // browser.
    const int eventsSoFar = resultEvents_;
    kitchen.stop();
    // restart lets the context run again after earlier runs returned, and run_for gives any late
    // event 200 ms to arrive.
    queue_.restart();
    queue_.run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(resultEvents_, eventsSoFar) << "a stopped browser reports nothing";
}

// A network announcing more services than the browser tracks cannot make it
// grow past its bound. (A small bound: other tests share the daemon.)
TEST_F(ServiceBrowserTest, TracksNoMoreServicesThanItsBound) {
    // Seven services, four more than the bound, are published below.
    constexpr std::size_t bound = 3;
    bool running = false;
    const auto flood = AvahiClientConnection::create(
        queue_, [&](AvahiClientState state, int) { running = running || state == AVAHI_CLIENT_S_RUNNING; });
    ASSERT_EQ(flood->open(), AVAHI_OK);
    ASSERT_TRUE(test::runUntil(queue_, [&] { return running; }));
    const AvahiEntryGroupHandle group(avahi_entry_group_new(
        flood->client(), [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr));
    ASSERT_NE(group, nullptr);
    for (std::size_t i = 0; i < bound + 4; ++i) {
        const auto name = "Flood-" + std::to_string(i) + "-" + tag_;
        // Every service has the same type, port 4000 and TXT v=1; only the name differs.
        ASSERT_EQ(avahi_entry_group_add_service(group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{},
                                                name.c_str(), "_quillsway._tcp", nullptr, nullptr, 4000, "v=1",
                                                nullptr),
                  AVAHI_OK);
    }
    // The commit registers all seven services at once.
    ASSERT_EQ(avahi_entry_group_commit(group.get()), AVAHI_OK);

    auto bounded = ServiceBrowser::create(queue_, bound);
    // mostListed keeps the largest list ever reported, so an overshoot in even one event is
    // caught.
    std::size_t mostListed = 0;
    bounded->setHandler([&](const Event& event) {
        if (const auto* results = std::get_if<Event::Results>(&event.value)) {
            mostListed = std::max(mostListed, results->services.size());
        }
    });
    bounded->start(false);
    // Once an unbounded browser has the whole flood, so has the bounded one.
    browser_->start(false);
    // The unbounded browser seeing all seven shows the daemon has announced the whole flood.
    // settle then drains any events still queued for the bounded browser.
    ASSERT_TRUE(test::runUntil(queue_, [&] {
        for (std::size_t i = 0; i < bound + 4; ++i) {
            if (!find("Flood-" + std::to_string(i) + "-" + tag_)) {
                return false;
            }
        }
        return true;
    }));
    test::settle(queue_);
    EXPECT_LE(mostListed, bound);
}

TEST_F(ServiceBrowserTest, ResolvingAServiceThatIsNotThereFails) {
    std::optional<DnsSdResolver::Result> resolved;
    auto resolver = DnsSdResolver::create(queue_);
    resolver->resolve({"Absent-" + tag_, "_quillsway._tcp", "local"},
                      [&](const DnsSdResolver::Result& result) { resolved = result; });
    // A failed resolve arrives only as a Result, so the test waits up to 30 s for one.
    ASSERT_TRUE(test::runUntil(
        queue_, [&] { return resolved.has_value(); }, std::chrono::seconds(30)));
    // An absent service yields the error string, and that string names the service that was asked
    // for.
    ASSERT_TRUE(std::holds_alternative<std::string>(*resolved));
    EXPECT_NE(std::get<std::string>(*resolved).find("Absent-" + tag_), std::string::npos);
}

} // namespace
} // namespace quillsway
