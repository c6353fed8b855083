/*
 * Numbers each outgoing message and encodes it in its envelope.
 */
#include "protocol/OutboundSequencer.hpp"

#include "protocol/EnvelopeCoder.hpp"

namespace quillsway {

std::optional<Bytes> OutboundSequencer::seal(const std::optional<Uuid>& sessionID, std::uint64_t senderMonotonicNs,
                                             Message message) {
    // Incremented before encoding, so the first message gets 1 and a failed encode leaves a gap,
    // which InboundSequencer accepts since it only requires increasing numbers.
    ++lastSequence;
    try {
        return EnvelopeCoder::encode(Envelope{.sessionID = sessionID,
                                              .sequence = lastSequence,
                                              .senderMonotonicNs = senderMonotonicNs,
                                              .message = std::move(message)});
    } catch (const EnvelopeCoder::EncodingError&) {
        // Only EncodingError becomes nothing; any other exception reaches the caller.
        return std::nullopt;
    }
}

} // namespace quillsway
