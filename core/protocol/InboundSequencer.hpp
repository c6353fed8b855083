#pragma once

#include "protocol/Envelope.hpp"
#include "protocol/Uuid.hpp"

#include <cstdint>
#include <optional>

namespace quillsway {

// Enforces strictly increasing sequence numbers on one connection and binds
// input messages to the current session. The owner sets expectedSessionID when
// a session is established.
struct InboundSequencer {
    std::uint64_t lastSequence = 0;
    std::optional<Uuid> expectedSessionID{};

    // Throws sequenceOutOfOrder (nothing changes), or missingSession /
    // sessionMismatch for an input message (its sequence number is used up).
    void accept(const Envelope& envelope);
    void reset();
};

} // namespace quillsway
