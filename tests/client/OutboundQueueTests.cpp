/*
 * Tests how OutboundQueue merges motion samples and groups them into PointerBatch messages. The
 * second argument of enqueueMotion is a version number, and a batch holds only samples of one
 * version. The tests also cover where discrete messages fall among batches in drain order. They
 * cover how the message limit raises an overflow flag, which drain keeps and clear lowers.
 * Finally, drained batches must pass PayloadValidator and seal through OutboundSequencer within
 * ProtocolVersion::maxFrameBytes, even for the widest samples.
 */
#include "client/OutboundQueue.hpp"
#include "protocol/OutboundSequencer.hpp"
#include "protocol/PayloadValidator.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

// Position, time and pen fields keep their defaults. The deltas are optional so that merging with
// a missing delta can be tested.
PointerSample sample(ContactPhase phase, std::uint32_t contact = 1, std::optional<double> dx = std::nullopt,
                     std::optional<double> dy = std::nullopt, ContactKind kind = ContactKind::finger) {
    PointerSample s;
    s.contactID = contact;
    s.kind = kind;
    s.phase = phase;
    s.dx = dx;
    s.dy = dy;
    return s;
}

PointerSample at(PointerSample s, double x, double y, std::uint64_t tNs) {
    s.x = x;
    s.y = y;
    s.tNs = tNs;
    return s;
}

// Records a failure unless exactly one message was drained. It returns an empty list rather than
// reading a message that is not a batch.
std::vector<PointerSample> onlyBatch(std::vector<Message> drained) {
    EXPECT_EQ(drained.size(), 1u);
    if (drained.size() != 1 || !drained[0].get<PointerBatch>()) return {};
    return drained[0].get<PointerBatch>()->samples;
}

using P = ContactPhase;

// Three moves merge into one: dx 1+3+5 = 9 and dy 2+4+6 = 12. Position and time come from the last
// sample (0.3, 0.4, 30). Two merges give a coalescedCount of 2, and one pending sample gives a
// depth of 1.
TEST(OutboundQueueTest, ConsecutiveMovesOfOneContactMergeTheirDeltasAndKeepTheLatestRest) {
    OutboundQueue queue(256);
    queue.enqueueMotion(at(sample(P::moved, 1, 1, 2), 0.1, 0.1, 10), 1);
    queue.enqueueMotion(at(sample(P::moved, 1, 3, 4), 0.2, 0.2, 20), 1);
    queue.enqueueMotion(at(sample(P::moved, 1, 5, 6), 0.3, 0.4, 30), 1);
    EXPECT_EQ(queue.coalescedCount(), 2);
    EXPECT_EQ(queue.depth(), 1);
    EXPECT_EQ(onlyBatch(queue.drain()), (std::vector{at(sample(P::moved, 1, 9, 12), 0.3, 0.4, 30)}));
    EXPECT_EQ(queue.depth(), 0);
}

TEST(OutboundQueueTest, OnlyMovesOfTheSameContactAndKindMerge) {
    struct Case {
        const char* name;
        std::vector<PointerSample> in;
        std::vector<PointerSample> out;
    };
    // With a missing newer dx, the merged dx stays missing while dy still adds 1+2 = 3. With a
    // missing older dx, the merged dx takes the newer 4.
    const Case cases[] = {
        {"another contact", {sample(P::moved, 1, 1, 1), sample(P::moved, 2, 1, 1)}, {}},
        {"a pencil after a finger", {sample(P::moved, 1, 1, 1), sample(P::moved, 1, 1, 1, ContactKind::pencil)}, {}},
        {"a move after its began", {sample(P::began, 1), sample(P::moved, 1, 1, 1)}, {}},
        {"hover never merges", {sample(P::hover, 1), sample(P::hover, 1)}, {}},
        {"a missing newer delta stays missing",
         {sample(P::moved, 1, 1, 1), sample(P::moved, 1, std::nullopt, 2)},
         {sample(P::moved, 1, std::nullopt, 3)}},
        {"a missing older delta takes the newer",
         {sample(P::moved, 1, std::nullopt, 1), sample(P::moved, 1, 4, 2)},
         {sample(P::moved, 1, 4, 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboundQueue queue(256);
        for (const auto& s : c.in) queue.enqueueMotion(s, 1);
        // An empty expectation means: nothing merged.
        EXPECT_EQ(onlyBatch(queue.drain()), c.out.empty() ? c.in : c.out);
    }
}

// The change of version from 3 to 4 starts a new batch. The ButtonEvent drains after the motion
// enqueued before it. The Ping, enqueued after the (2, 2) move, drains ahead of that move's batch.
TEST(OutboundQueueTest, BatchesFollowMappingVersionsAndDiscreteMessagesWaitBehindEarlierMotion) {
    OutboundQueue queue(256);
    queue.enqueueMotion(sample(P::began, 1), 3);
    queue.enqueueMotion(sample(P::moved, 1, 1, 1), 4);
    queue.enqueue(ButtonEvent{});
    queue.enqueueMotion(sample(P::moved, 1, 2, 2), 4);
    queue.enqueue(Ping{7});
    EXPECT_EQ(queue.drain(), (std::vector<Message>{PointerBatch{3, {sample(P::began, 1)}},
                                                   PointerBatch{4, {sample(P::moved, 1, 1, 1)}}, ButtonEvent{}, Ping{7},
                                                   PointerBatch{4, {sample(P::moved, 1, 2, 2)}}}));
    // A drain empties the queue, so a second drain returns nothing.
    EXPECT_TRUE(queue.drain().empty());
}

// A limit of 256 still accepts the 257th message, which stays counted in depth but raises
// overflow.
TEST(OutboundQueueTest, EitherLimitRaisesOverflowUntilCleared) {
    {
        OutboundQueue queue(256);
        for (int i = 0; i < 256; ++i) queue.enqueue(ReleaseAll{});
        EXPECT_FALSE(queue.overflowed());
        queue.enqueue(ReleaseAll{});
        EXPECT_TRUE(queue.overflowed());
        EXPECT_EQ(queue.depth(), 257);
        queue.drain();
        EXPECT_TRUE(queue.overflowed()) << "a drain does not forgive an overflow";
        queue.clear();
        EXPECT_FALSE(queue.overflowed());
    }
    {
        OutboundQueue queue(256);
        for (int i = 0; i < 255; ++i) queue.enqueue(ReleaseAll{});
        queue.enqueueMotion(sample(P::began, 1), 1);
        EXPECT_FALSE(queue.overflowed());
        queue.enqueue(Ping{1}); // pending motion counts as one message
        EXPECT_TRUE(queue.overflowed());
    }
    {
        // Full batches count as messages: the backlog of samples is bounded by them.
        OutboundQueue queue(4);
        // Hover samples never merge, so 4 × maxBatchSamples of them fill exactly four full batches
        // and reach the limit of 4 without passing it.
        const auto samples = 4 * ProtocolVersion::maxBatchSamples;
        for (std::uint32_t i = 0; i < samples; ++i) queue.enqueueMotion(sample(P::hover, i), 1);
        EXPECT_FALSE(queue.overflowed());
        EXPECT_EQ(queue.depth(), 4);
        queue.enqueueMotion(sample(P::hover, 0), 1);
        EXPECT_TRUE(queue.overflowed());
        const auto coalesced = queue.coalescedCount();
        queue.clear();
        EXPECT_EQ(queue.depth(), 0);
        // Clear empties the queue but leaves coalescedCount as a running total.
        EXPECT_EQ(queue.coalescedCount(), coalesced);
    }
}

// Unmerged samples split into batches the computer accepts: no more samples than a batch may
// carry, no frame over the limit however long each sample's numbers are.
TEST(OutboundQueueTest, BatchesStayWithinTheWiresLimits) {
    // Each field holds a value with the most digits, signs and exponent its type allows. This
    // checks the batch split and frame limit against the largest samples.
    PointerSample widest =
        sample(P::hover, 4'294'967'295u, -1.2345678901234567e-300, -1.2345678901234567e-300, ContactKind::pencil);
    widest = at(widest, -0.49999999999999994, -0.49999999999999994, 18'446'744'073'709'551'615u);
    widest.pressure = 0.12345678901234567;
    widest.altitude = -1.2345678901234567e-300;
    widest.azimuth = -1.2345678901234567e-300;
    struct Case {
        const char* name;
        PointerSample sample;
        std::size_t count;
        std::vector<std::size_t> batches;
    };
    // 600 samples split as 512 + 88, and exactly 512 make one batch with no empty one after it.
    // For the widest samples only the total and the frame size are checked, so the split is left
    // to the queue.
    const Case cases[] = {
        {"600 hover samples", sample(P::hover, 1), 600, {512, 88}},
        {"exactly one full batch", sample(P::hover, 1), 512, {512}},
        {"1200 samples at their widest", widest, 1200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboundQueue queue(256);
        for (std::size_t i = 0; i < c.count; ++i) queue.enqueueMotion(c.sample, 1);
        std::size_t total = 0;
        std::vector<std::size_t> sizes;
        OutboundSequencer sequencer;
        for (auto& message : queue.drain()) {
            const auto* batch = message.get<PointerBatch>();
            // The ASSERT ends the test if a drained message is not a batch, before the null
            // pointer would be read.
            ASSERT_NE(batch, nullptr);
            sizes.push_back(batch->samples.size());
            total += batch->samples.size();
            EXPECT_NO_THROW(PayloadValidator::validate(message));
            // Sealing must produce bytes, and the sealed frame, not just the payload, must fit
            // within maxFrameBytes.
            const auto bytes = sequencer.seal(Uuid::random(), 0, message);
            ASSERT_TRUE(bytes);
            EXPECT_LE(bytes->size(), static_cast<std::size_t>(ProtocolVersion::maxFrameBytes));
        }
        EXPECT_EQ(total, c.count);
        if (!c.batches.empty()) {
            EXPECT_EQ(sizes, c.batches);
        }
    }
}

} // namespace
} // namespace quillsway
