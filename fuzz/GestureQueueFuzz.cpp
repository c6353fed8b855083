// Finger touches through the gesture engine into the tablet's outbound queue, drained at
// arbitrary moments, as the tablet's input path runs them. Whatever the touches, every
// drained batch is one the computer accepts: 1 to the most samples a batch may carry, valid
// values, and a frame within the limit.
//
// Input: byte 0 picks the mode, then records of six bytes: the touch's id and phase, its x
// and y (one byte each, scaled onto the surface), the time step, and whether to drain after.
#include "client/FingerGestureEngine.hpp"
#include "client/OutboundQueue.hpp"
#include "protocol/OutboundSequencer.hpp"
#include "protocol/PayloadValidator.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <cstdlib>
#include <span>

using namespace quillsway;

namespace {

constexpr double surfaceWidth = 1024;
constexpr double surfaceHeight = 768;

void requireSendable(std::vector<Message>& messages) {
    OutboundSequencer sequencer;
    for (auto& message : messages) {
        if (const auto* batch = message.get<PointerBatch>()) {
            if (batch->samples.empty() || batch->samples.size() > ProtocolVersion::maxBatchSamples) std::abort();
        }
        try {
            PayloadValidator::validate(message);
        } catch (const ProtocolError&) {
            std::abort();
        }
        const auto bytes = sequencer.seal(Uuid{}, 0, message);
        if (!bytes || bytes->size() > static_cast<std::size_t>(ProtocolVersion::maxFrameBytes)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    GestureConfig config;
    config.mode = (data[0] & 1) != 0 ? PointerMode::absolute : PointerMode::relative;
    FingerGestureEngine engine(config);
    OutboundQueue queue(256);
    std::uint64_t now = 1'000'000'000;
    const std::span records(data + 1, size - 1);
    for (std::size_t at = 0; at + 6 <= records.size(); at += 6) {
        const auto* r = records.data() + at;
        TouchSample touch;
        touch.id = r[0] % 4;
        touch.phase = static_cast<ContactPhase>(r[1] % 5);
        touch.x = r[2] * surfaceWidth / 255;
        touch.y = r[3] * surfaceHeight / 255;
        now += static_cast<std::uint64_t>(r[4]) * 1'000'000;
        touch.tNs = now;
        for (const auto& action : engine.handle(touch)) {
            std::visit(
                [&](const auto& a) {
                    using A = std::decay_t<decltype(a)>;
                    PointerSample sample;
                    sample.contactID = touch.id;
                    sample.tNs = now;
                    if constexpr (std::is_same_v<A, GestureAction::Move>) {
                        sample.dx = a.dx;
                        sample.dy = a.dy;
                        queue.enqueueMotion(sample, 1);
                    } else if constexpr (std::is_same_v<A, GestureAction::Position>) {
                        sample.phase = a.phase;
                        sample.x = a.x / surfaceWidth;
                        sample.y = a.y / surfaceHeight;
                        queue.enqueueMotion(sample, 1);
                    } else if constexpr (std::is_same_v<A, GestureAction::Tap>) {
                        queue.enqueue(ButtonEvent{MouseButton::left, ButtonAction::down, a.clickCount});
                        queue.enqueue(ButtonEvent{MouseButton::left, ButtonAction::up, a.clickCount});
                    } else if constexpr (std::is_same_v<A, GestureAction::Scroll>) {
                        queue.enqueue(ScrollEvent{a.dx, a.dy, "points"});
                    } else if constexpr (std::is_same_v<A, GestureAction::SecondaryTap>) {
                        queue.enqueue(ButtonEvent{MouseButton::right, ButtonAction::down, 1});
                        queue.enqueue(ButtonEvent{MouseButton::right, ButtonAction::up, 1});
                    } else {
                        queue.enqueue(ReleaseAll{});
                    }
                },
                action.value);
        }
        if (queue.overflowed()) queue.clear();
        if ((r[5] & 1) != 0) requireSendable(queue.drain());
    }
    requireSendable(queue.drain());
    return 0;
}
