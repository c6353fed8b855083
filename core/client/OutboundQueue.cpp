#include "client/OutboundQueue.hpp"

#include <utility>

namespace quillsway {
namespace {

bool mergeable(const PointerSample& last, const PointerSample& next) {
    return next.phase == ContactPhase::moved && last.phase == ContactPhase::moved && last.contactID == next.contactID &&
           last.kind == next.kind;
}

// Relative motion adds up; a side without a delta leaves the newer sample's as it is.
std::optional<double> sum(std::optional<double> older, std::optional<double> newer) {
    return older && newer ? std::optional(*older + *newer) : newer;
}

} // namespace

void OutboundQueue::enqueueMotion(const PointerSample& sample, std::uint32_t mappingVersion) {
    // One batch never mixes mapping versions: the computer judges a batch by its version.
    if (!motion_.empty() && mappingVersion != motionMappingVersion_) flushMotion();
    motionMappingVersion_ = mappingVersion;
    if (!motion_.empty() && mergeable(motion_.back(), sample)) {
        auto& last = motion_.back();
        const auto dx = sum(last.dx, sample.dx);
        const auto dy = sum(last.dy, sample.dy);
        last = sample;
        last.dx = dx;
        last.dy = dy;
        ++coalescedCount_;
    } else {
        motion_.push_back(sample);
    }
    checkLimits();
}

void OutboundQueue::enqueue(Message message) {
    // Motion captured before a discrete message goes out before it; a ping or pong
    // overtakes the motion still being gathered.
    if (message.isDiscrete()) flushMotion();
    pending_.push_back(std::move(message));
    checkLimits();
}

std::vector<Message>& OutboundQueue::drain() {
    flushMotion();
    drained_.clear();
    std::swap(drained_, pending_);
    return drained_;
}

void OutboundQueue::clear() {
    pending_.clear();
    motion_.clear();
    overflowed_ = false;
}

void OutboundQueue::flushMotion() {
    if (motion_.empty()) return;
    pending_.push_back(PointerBatch{motionMappingVersion_, motion_});
    motion_.clear();
}

void OutboundQueue::checkLimits() {
    if (depth() > maxPendingFrames_ || motion_.size() > maxMotionSamples) overflowed_ = true;
}

} // namespace quillsway
