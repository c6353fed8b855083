#include "client/OutboundQueue.hpp"

#include "protocol/ProtocolVersion.hpp"

#include <string_view>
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

// The longest text of a double as written on the wire ("-2.2250738585072014e-308"), with room.
constexpr std::size_t longestNumber = 26;

} // namespace

std::size_t OutboundQueue::encodedBound(const PointerSample& sample) {
    // The fields every sample has, at their longest, with the separators.
    constexpr std::size_t always = std::string_view(R"({"contactID":4294967295,"kind":"pencil","phase":"cancelled",)"
                                                    R"("tNs":18446744073709551615},)")
                                       .size();
    std::size_t bytes = always;
    const auto add = [&bytes](const std::optional<double>& value, std::string_view key) {
        if (value) bytes += key.size() + 4 + longestNumber; // "key":value,
    };
    add(sample.x, "x");
    add(sample.y, "y");
    add(sample.dx, "dx");
    add(sample.dy, "dy");
    add(sample.pressure, "pressure");
    add(sample.altitude, "altitude");
    add(sample.azimuth, "azimuth");
    return bytes;
}

void OutboundQueue::enqueueMotion(const PointerSample& sample, std::uint32_t mappingVersion) {
    // One batch never mixes mapping versions: the computer judges a batch by its version.
    if (!motion_.empty() && mappingVersion != motionMappingVersion_) flushMotion();
    motionMappingVersion_ = mappingVersion;
    if (!motion_.empty() && mergeable(motion_.back(), sample)) {
        auto& last = motion_.back();
        const auto dx = sum(last.dx, sample.dx);
        const auto dy = sum(last.dy, sample.dy);
        motionBytes_ -= encodedBound(last);
        last = sample;
        last.dx = dx;
        last.dy = dy;
        motionBytes_ += encodedBound(last);
        ++coalescedCount_;
    } else {
        if (motion_.size() == ProtocolVersion::maxBatchSamples) flushMotion();
        motion_.push_back(sample);
        motionBytes_ += encodedBound(sample);
    }
    if (motionBytes_ > batchSampleBytes) {
        // The newest sample begins the next batch.
        const auto newest = motion_.back();
        motion_.pop_back();
        flushMotion();
        motion_.push_back(newest);
        motionBytes_ = encodedBound(newest);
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
    motionBytes_ = 0;
    overflowed_ = false;
}

void OutboundQueue::flushMotion() {
    if (motion_.empty()) return;
    pending_.push_back(PointerBatch{motionMappingVersion_, motion_});
    motion_.clear();
    motionBytes_ = 0;
}

void OutboundQueue::checkLimits() {
    if (depth() > maxPendingFrames_) overflowed_ = true;
}

} // namespace quillsway
