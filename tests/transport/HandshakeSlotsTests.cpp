// The rules by which pending handshakes hold and give up their places, driven
// by arrival times alone.
#include "transport/HandshakeSlots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillsway;
using namespace std::chrono_literals;

namespace {

// Small enough that each share fills in a few arrivals.
constexpr HandshakeSlotLimits limits{4, 3, 2, 100ms};

// One call to admit in a case: the source address, its time as an offset from the case's start,
// and whether it should get a place.
struct Arrival {
    const char* source;
    std::chrono::milliseconds at;
    bool admitted;
    // The arrival, by its index, whose place it took.
    std::optional<int> evicted = std::nullopt;
};

// A named sequence of arrivals replayed in order against a fresh set of slots, so each case starts
// with every place free.
struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
};

// With these limits the cases show an address holding two places, a /24 or /64 three and all
// sources four; a refused arrival takes no place.
TEST(HandshakeSlotsTest, ArrivalsTakeOnlyPlacesPastTheirMinimumLifetimeWithinTheFullestScope) {
    const Case cases[] = {
        {"an address at its share gives way only to itself, once its oldest has had its lifetime",
         {{"10.0.0.1", 0ms, true},
          {"10.0.0.1", 10ms, true},
          {"10.0.0.1", 99ms, false},
          {"10.0.0.2", 99ms, true},
          {"10.0.0.1", 100ms, true, 0},
          {"10.0.0.1", 105ms, false}}},
        {"a /24 at its share gives way only to itself; another /24 still gets in",
         {{"10.0.0.1", 0ms, true},
          {"10.0.0.2", 5ms, true},
          {"10.0.0.254", 5ms, true},
          {"10.0.0.4", 99ms, false},
          {"10.0.1.1", 99ms, true},
          {"10.0.0.4", 100ms, true, 0}}},
        {"a /64 at its share gives way only to itself; another /64 still gets in",
         {{"2001:db8::1", 0ms, true},
          {"2001:db8::ffff:1:2:3", 5ms, true},
          {"2001:db8::3", 5ms, true},
          {"2001:db8::4", 99ms, false},
          {"2001:db8:0:1::1", 99ms, true},
          {"2001:db8::4", 100ms, true, 0}}},
        {"IPv4 mapped into IPv6 is the same address",
         {{"10.0.0.1", 0ms, true}, {"::ffff:10.0.0.1", 0ms, true}, {"10.0.0.1", 0ms, false}}},
        {"all places taken: the newest are refused until the oldest has had its lifetime, then only it goes",
         {{"10.1.0.1", 0ms, true},
          {"10.2.0.1", 10ms, true},
          {"2001:db8:1::1", 20ms, true},
          {"2001:db8:2::1", 30ms, true},
          {"10.9.0.1", 50ms, false},
          {"10.9.0.1", 100ms, true, 0},
          {"10.9.0.2", 105ms, false},
          {"10.9.0.2", 110ms, true, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeSlots<int> slots(limits);
        // Every arrival is dated start plus its offset, so only the offsets between arrivals
        // matter to the slots.
        const auto start = HandshakeSlots<int>::Clock::time_point{} + 1h;
        for (int i = 0; i < static_cast<int>(c.arrivals.size()); ++i) {
            const auto& arrival = c.arrivals[static_cast<std::size_t>(i)];
            SCOPED_TRACE(std::to_string(i) + ": " + arrival.source);
            // The factory returns the arrival's index as the held value, which is why an eviction
            // is reported as the index of the arrival that lost its place.
            const auto admission = slots.admit(HandshakeSource(asio::ip::make_address(arrival.source)),
                                               start + arrival.at, [&] { return i; });
            EXPECT_EQ(admission.admitted, arrival.admitted);
            EXPECT_EQ(admission.evicted, arrival.evicted);
            // Checked after every arrival, admitted or refused, so no step in any case may push
            // the count past the total.
            EXPECT_LE(slots.size(), limits.total);
        }
    }
}

// Four admissions 10 ms apart from four different /24s, so no address or /24 share refuses any of
// them.
TEST(HandshakeSlotsTest, ExpiryTakesTheOldestUpToTheCutoffAndLeavesTheRest) {
    HandshakeSlots<int> slots(limits);
    const auto start = HandshakeSlots<int>::Clock::time_point{} + 1h;
    for (int i = 0; i < 4; ++i) {
        slots.admit(HandshakeSource(asio::ip::make_address("10.0." + std::to_string(i) + ".1")), start + i * 10ms,
                    [&] { return i; });
    }
    // The cutoff is inclusive: arrivals at 0 and 10 ms are taken, 20 and 30 ms stay, and they come
    // back oldest first.
    EXPECT_EQ(slots.takeAdmittedBy(start + 10ms), (std::vector<int>{0, 1}));
    EXPECT_EQ(slots.oldest()->held, 2);
    // A predicate can take a place that is not the oldest, leaving 2 as the only one held.
    EXPECT_EQ(slots.take([](int held) { return held == 3; })->held, 3);
    EXPECT_EQ(slots.takeAll(), (std::vector<int>{2}));
    EXPECT_EQ(slots.oldest(), nullptr);
}

} // namespace
