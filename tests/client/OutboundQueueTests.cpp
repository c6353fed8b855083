#include "client/OutboundQueue.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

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

std::vector<PointerSample> onlyBatch(std::vector<Message> drained) {
    EXPECT_EQ(drained.size(), 1u);
    if (drained.size() != 1 || !drained[0].get<PointerBatch>()) return {};
    return drained[0].get<PointerBatch>()->samples;
}

using P = ContactPhase;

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
    EXPECT_TRUE(queue.drain().empty());
}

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
        OutboundQueue queue(256);
        for (std::uint32_t i = 0; i < OutboundQueue::maxMotionSamples; ++i) queue.enqueueMotion(sample(P::began, i), 1);
        EXPECT_FALSE(queue.overflowed());
        queue.enqueueMotion(sample(P::began, 0), 1);
        EXPECT_TRUE(queue.overflowed());
        const auto coalesced = queue.coalescedCount();
        queue.clear();
        EXPECT_EQ(queue.depth(), 0);
        EXPECT_EQ(queue.coalescedCount(), coalesced);
    }
}

} // namespace
} // namespace quillsway
