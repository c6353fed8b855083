#pragma once

#include "protocol/Message.hpp"
#include "protocol/PointerBatch.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillsway {

// What the tablet has captured and not yet sent: pointer samples gathered into one
// batch, consecutive moves of a contact merged into one sample, and every other message
// kept in order behind the motion captured before it. A batch is closed, and a new one
// begun, before it would break the wire's limits (samples per batch, bytes per frame). It
// never refuses input: past its message limit it only raises `overflowed`, and the owner
// drops the backlog.
class OutboundQueue {
public:
    // A batch's samples take at most this many bytes of its frame; the rest is the envelope's.
    static constexpr std::size_t batchSampleBytes = 63 * 1024;
    // The most bytes one sample can take in a batch, by the fields it carries.
    static std::size_t encodedBound(const PointerSample& sample);

    explicit OutboundQueue(std::int64_t maxPendingFrames) : maxPendingFrames_(maxPendingFrames) {}

    void enqueueMotion(const PointerSample& sample, std::uint32_t mappingVersion);
    void enqueue(Message message);

    // Everything to send now, in order; the queue is empty afterwards. The returned
    // list is the queue's own storage and stays valid until the next call.
    std::vector<Message>& drain();
    // Drops both lists and the overflow; the count of merged samples stays.
    void clear();

    // How many messages a drain would return now.
    std::int64_t depth() const { return static_cast<std::int64_t>(pending_.size()) + (motion_.empty() ? 0 : 1); }
    bool overflowed() const { return overflowed_; }
    std::int64_t coalescedCount() const { return coalescedCount_; }

private:
    void flushMotion();
    void checkLimits();

    std::int64_t maxPendingFrames_;
    std::vector<Message> pending_;
    std::vector<Message> drained_;
    std::vector<PointerSample> motion_;
    std::size_t motionBytes_ = 0;
    std::uint32_t motionMappingVersion_ = 0;
    std::int64_t coalescedCount_ = 0;
    bool overflowed_ = false;
};

} // namespace quillsway
