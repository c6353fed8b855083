/*
 * Publishes services through DnsSdPublisher against a running avahi-daemon and checks them with
 * the avahi-browse and avahi-publish command-line tools. Each publisher reports to a handler that
 * appends to an event vector. nextOutcome runs the loop until one more event arrives and returns
 * it. SetUp skips every test when the daemon is not available.
 */
#include "transport/DnsSdPublisher.hpp"

#include "DnsSdTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quillsway {
namespace {

using Event = DnsSdPublisher::Event;

// The resolved "_quillsway._tcp" lines avahi-browse prints for `name`.
std::vector<std::string> browsedLines(const std::string& name) {
    // The timeout wrapper caps the browse at ten seconds, so a stuck daemon cannot hang the test.
    test::ChildProcess browse({"timeout", "10", "avahi-browse", "-rtpk", "_quillsway._tcp"});
    EXPECT_TRUE(browse.started());
    std::vector<std::string> lines;
    std::istringstream output(browse.readAll());
    for (std::string line; std::getline(output, line);) {
        // Only lines starting with "=;" are kept, and the name must sit between semicolons, so it
        // matches a whole field rather than part of another name.
        if (line.rfind("=;", 0) == 0 && line.find(";" + name + ";") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

class DnsSdPublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before the handler is installed, so a skipped test never touches the
        // publisher.
        QUILLSWAY_REQUIRE_AVAHI();
        publisher_->setHandler([this](const Event& event) { events_.push_back(event); });
    }

    std::shared_ptr<DnsSdPublisher> makePublisher(std::vector<Event>& events) {
        auto publisher = DnsSdPublisher::create(queue_);
        publisher->setHandler([&events](const Event& event) { events.push_back(event); });
        return publisher;
    }

    // Runs the loop until `events` holds a publication or a failure.
    std::optional<Event> nextOutcome(std::vector<Event>& events) {
        // Events already held are counted first, so only a newer one counts as the outcome.
        // nullopt means runUntil gave up.
        const auto seen = events.size();
        if (!test::runUntil(queue_, [&] { return events.size() > seen; })) {
            return std::nullopt;
        }
        return events.back();
    }

    asio::io_context queue_;
    std::shared_ptr<DnsSdPublisher> publisher_ = DnsSdPublisher::create(queue_);
    std::vector<Event> events_;
    Uuid computerID_ = Uuid::random();
};

TEST_F(DnsSdPublisherTest, PublishesTypeVersionAndIdentifierOnlyThenRepublishesAndWithdraws) {
    const auto name = test::uniqueServiceName("Publish");
    publisher_->publish(name, computerID_, 4242);
    ASSERT_EQ(nextOutcome(events_), (Event{Event::Published{name}}));
    EXPECT_EQ(publisher_->publishedName(), name);

    auto lines = browsedLines(name);
    ASSERT_FALSE(lines.empty());
    // Both orders of the two TXT strings are accepted, and any extra or missing string fails the
    // comparison.
    const std::string txt1 = "\"v=1\" \"id=" + computerID_.toString() + "\"";
    const std::string txt2 = "\"id=" + computerID_.toString() + "\" \"v=1\"";
    for (const auto& line : lines) {
        EXPECT_NE(line.find(";_quillsway._tcp;local;"), std::string::npos) << line;
        EXPECT_NE(line.find(";4242;"), std::string::npos) << line;
        // The TXT strings are the last field, after the final semicolon.
        const auto txt = line.substr(line.rfind(';') + 1);
        EXPECT_TRUE(txt == txt1 || txt == txt2) << line;
    }

    // Publishing again under the same name must update the advertised port in place.
    publisher_->publish(name, computerID_, 4343);
    ASSERT_EQ(nextOutcome(events_), (Event{Event::Published{name}}));
    lines = browsedLines(name);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_NE(line.find(";4343;"), std::string::npos) << line;
    }

    publisher_->withdraw();
    EXPECT_EQ(publisher_->publishedName(), std::nullopt);
    // The daemon's own cache forgets the service a moment after its goodbye.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls avahi-browse until the entry is gone or ten seconds have passed.
    while (!browsedLines(name).empty() && std::chrono::steady_clock::now() < deadline) {}
    EXPECT_TRUE(browsedLines(name).empty());
}

TEST_F(DnsSdPublisherTest, TakenNameMovesToTheAlternativeName) {
    const auto ours = test::uniqueServiceName("Collide");
    std::vector<Event> firstEvents;
    auto first = makePublisher(firstEvents);
    // The first publisher claims the name, so the second publisher must end up under the same name
    // with " #2" appended.
    first->publish(ours, Uuid::random(), 4242);
    ASSERT_EQ(nextOutcome(firstEvents), (Event{Event::Published{ours}}));
    publisher_->publish(ours, computerID_, 4343);
    EXPECT_EQ(nextOutcome(events_), (Event{Event::Published{ours + " #2"}}));

    const auto theirs = test::uniqueServiceName("Taken");
    // A name held by a separate process also moves the publisher to " #2". The test waits for the
    // holder's confirmation so the name is taken before publishing.
    test::ChildProcess holder({"avahi-publish", "-s", theirs, "_quillsway._tcp", "4444", "v=1"});
    ASSERT_TRUE(holder.waitForOutput("Established under name '" + theirs + "'"));
    publisher_->publish(theirs, computerID_, 4343);
    EXPECT_EQ(nextOutcome(events_), (Event{Event::Published{theirs + " #2"}}));
}

} // namespace
} // namespace quillsway
