/*
 * Checks each received envelope's sequence number and, for input messages, its session.
 */
#include "protocol/InboundSequencer.hpp"

#include "protocol/ProtocolError.hpp"

namespace quillsway {

void InboundSequencer::accept(const Envelope& envelope) {
    // Because lastSequence starts at 0, the first envelope needs sequence 1 or more, and a
    // repeated number counts as out of order.
    if (envelope.sequence <= lastSequence) {
        throw ProtocolError::sequenceOutOfOrder(lastSequence, envelope.sequence);
    }
    lastSequence = envelope.sequence;
    if (!envelope.message.isInput()) return;
    // Input that arrives before the owner sets expectedSessionID is refused.
    if (!expectedSessionID) throw ProtocolError::missingSession();
    if (envelope.sessionID != expectedSessionID) throw ProtocolError::sessionMismatch();
}

void InboundSequencer::reset() {
    lastSequence = 0;
    expectedSessionID.reset();
}

} // namespace quillsway
