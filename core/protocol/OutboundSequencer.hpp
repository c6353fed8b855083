#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/Uuid.hpp"

#include <cstdint>
#include <optional>

namespace quillsway {

// Numbers what one side sends on a connection, 1 upward, and encodes each message in its
// envelope: the sending half beside InboundSequencer.
struct OutboundSequencer {
    std::uint64_t lastSequence = 0;

    // The envelope's bytes; nothing when the message cannot be encoded, its number used
    // up all the same.
    std::optional<Bytes> seal(const std::optional<Uuid>& sessionID, std::uint64_t senderMonotonicNs, Message message);
    void reset() { lastSequence = 0; }
};

} // namespace quillsway
