/*
 * Tests AvahiPoll, which serves avahi's poll table of watches and timeouts from an asio
 * io_context. Each watch or timeout gets a record as userdata. The plain callback functions count
 * calls and run an optional per-test action, which lets a test read data or free its own watch or
 * timeout from inside the callback. The fixture owns a connected socket pair whose writable end or
 * pending data gives the watches something to report.
 */
#include "transport/AvahiPoll.hpp"

#include "DnsSdTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quillsway {
namespace {

using std::chrono::milliseconds;

// Userdata for a watch callback; it keeps the api so the callback can ask which events fired.
struct WatchRecord {
    explicit WatchRecord(const ::AvahiPoll* api) : api(api) {}
    const ::AvahiPoll* api;
    int calls = 0;
    AvahiWatchEvent events{};
    std::function<void(::AvahiWatch*, int)> onCall;
};

void recordWatch(::AvahiWatch* watch, int fd, AvahiWatchEvent, void* userdata) {
    auto* record = static_cast<WatchRecord*>(userdata);
    ++record->calls;
    // Stores the events reported for this call, so a test can check that each of two watches on
    // one descriptor sees only its own direction.
    record->events = record->api->watch_get_events(watch);
    if (record->onCall) {
        record->onCall(watch, fd);
    }
}

struct TimeoutRecord {
    int calls = 0;
    std::function<void(::AvahiTimeout*)> onCall;
};

void recordTimeout(::AvahiTimeout* timeout, void* userdata) {
    auto* record = static_cast<TimeoutRecord*>(userdata);
    ++record->calls;
    if (record->onCall) {
        record->onCall(timeout);
    }
}

// Builds an absolute wall-clock deadline, because avahi timeouts take a timeval. Microseconds are
// summed first and carried into seconds: 900000 µs now plus 150 ms gives 1050000, so one more
// second and 50000 µs.
timeval fromNow(milliseconds delay) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto usec = now.tv_usec + delay.count() * 1000;
    return timeval{now.tv_sec + usec / 1000000, static_cast<suseconds_t>(usec % 1000000)};
}

class AvahiPollTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0); }
    void TearDown() override {
        ::close(sockets_[0]);
        ::close(sockets_[1]);
    }
    // restart clears the stopped state a previous run leaves. The 50 ms run lets pending callbacks
    // fire, so counts read afterwards are stable.
    void settle() {
        queue_.restart();
        queue_.run_for(milliseconds(50));
    }

    asio::io_context queue_;
    AvahiPoll poll_{queue_};
    // This relies on poll_ being declared above, because members initialise in declaration order.
    const ::AvahiPoll* api_ = poll_.api();
    int sockets_[2]{};
};

// D-Bus watches one descriptor twice (reading, writing) and expects poll(2)
// semantics: data already waiting is reported, and again until it is read.
TEST_F(AvahiPollTest, WatchesReportLevelReadinessEvenForOneDescriptorWatchedTwice) {
    // One byte is already waiting before either watch exists, so the read watch must report it
    // without any new arrival.
    ASSERT_EQ(::write(sockets_[1], "x", 1), 1);
    WatchRecord reader(api_), writer(api_);
    // The reader drains the byte only on its second call, so a second call proves readiness is
    // reported again while data stays unread.
    reader.onCall = [&](::AvahiWatch*, int fd) {
        if (reader.calls == 2) {
            char byte;
            ASSERT_EQ(::read(fd, &byte, 1), 1);
        }
    };
    auto* readWatch = api_->watch_new(api_, sockets_[0], AVAHI_WATCH_IN, &recordWatch, &reader);
    auto* writeWatch = api_->watch_new(api_, sockets_[0], AVAHI_WATCH_OUT, &recordWatch, &writer);
    ASSERT_TRUE(readWatch && writeWatch);

    ASSERT_TRUE(test::runUntil(queue_, [&] { return reader.calls >= 2 && writer.calls >= 1; }));
    EXPECT_EQ(reader.events, AVAHI_WATCH_IN);
    EXPECT_EQ(writer.events, AVAHI_WATCH_OUT);

    // Clearing the write watch's events must stop it firing even though the socket stays writable.
    api_->watch_update(writeWatch, AvahiWatchEvent{});
    settle();
    // These counts are taken after one settle; a second settle must leave them unchanged.
    const int readerCalls = reader.calls, writerCalls = writer.calls;
    settle();
    EXPECT_EQ(reader.calls, readerCalls) << "nothing left to read";
    EXPECT_EQ(writer.calls, writerCalls) << "no interest left";

    // A fresh byte must wake the read watch again after it went quiet.
    ASSERT_EQ(::write(sockets_[1], "y", 1), 1);
    ASSERT_TRUE(test::runUntil(queue_, [&] { return reader.calls > readerCalls; }));
    api_->watch_free(readWatch);
    api_->watch_free(writeWatch);
}

TEST_F(AvahiPollTest, WatchFreedInItsOwnCallbackIsNeverCalledAgain) {
    WatchRecord record(api_);
    // The socket stays writable, so the watch would fire again if the free inside its own callback
    // left any dispatch pending.
    record.onCall = [&](::AvahiWatch* watch, int) { api_->watch_free(watch); };
    ASSERT_TRUE(api_->watch_new(api_, sockets_[0], AVAHI_WATCH_OUT, &recordWatch, &record));
    ASSERT_TRUE(test::runUntil(queue_, [&] { return record.calls == 1; }));
    settle();
    EXPECT_EQ(record.calls, 1);
}

TEST_F(AvahiPollTest, TimeoutsFireOnceAndCanBeMovedDisabledAndFreedFromTheirCallback) {
    TimeoutRecord due, disabled, selfFreeing;
    selfFreeing.onCall = [&](::AvahiTimeout* timeout) { api_->timeout_free(timeout); };
    const auto soon = fromNow(milliseconds(10));
    auto* dueTimeout = api_->timeout_new(api_, &soon, &recordTimeout, &due);
    auto* disabledTimeout = api_->timeout_new(api_, &soon, &recordTimeout, &disabled);
    // A null timeval disables the timeout that was already armed.
    api_->timeout_update(disabledTimeout, nullptr);
    // This timeout is created disabled and then moved to a past deadline, which should make it
    // fire at once.
    auto* selfFreeingTimeout = api_->timeout_new(api_, nullptr, &recordTimeout, &selfFreeing);
    const auto past = fromNow(milliseconds(-1000));
    api_->timeout_update(selfFreeingTimeout, &past);

    ASSERT_TRUE(test::runUntil(queue_, [&] { return due.calls == 1 && selfFreeing.calls == 1; }));
    settle();
    EXPECT_EQ(due.calls, 1);
    EXPECT_EQ(disabled.calls, 0);
    EXPECT_EQ(selfFreeing.calls, 1);

    // Rearming a fired timeout with the same deadline, now in the past, fires it a second time.
    api_->timeout_update(dueTimeout, &soon);
    ASSERT_TRUE(test::runUntil(queue_, [&] { return due.calls == 2; }));
    api_->timeout_free(dueTimeout);
    api_->timeout_free(disabledTimeout);
}

} // namespace
} // namespace quillsway
