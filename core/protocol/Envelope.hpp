#pragma once

#include "protocol/Message.hpp"
#include "protocol/ProtocolVersion.hpp"
#include "protocol/Uuid.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <optional>

namespace quillsway {

// One frame's content: a small header around one message.
struct Envelope {
    std::int64_t protocolMajor = ProtocolVersion::major;
    std::int64_t protocolMinor = ProtocolVersion::minor;
    std::optional<Uuid> sessionID{}; // absent while no session exists
    std::uint64_t sequence = 0;      // per connection and direction: 1, 2, 3, ...
    std::uint64_t senderMonotonicNs = 0;
    Message message;

    // The header's fields; `message` travels as the keys "type" and "payload".
    static constexpr auto fields() {
        return std::tuple{
            RecordField{"protocolMajor", &Envelope::protocolMajor},
            RecordField{"protocolMinor", &Envelope::protocolMinor},
            RecordField{"sessionID", &Envelope::sessionID},
            RecordField{"sequence", &Envelope::sequence},
            RecordField{"senderMonotonicNs", &Envelope::senderMonotonicNs},
        };
    }

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

} // namespace quillsway
