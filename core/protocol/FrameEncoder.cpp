/*
 * Builds one outgoing frame: the 4-byte big-endian payload length, then the payload, the layout
 * FrameDecoder cuts back out.
 */
#include "protocol/FrameEncoder.hpp"

#include "protocol/ProtocolError.hpp"
#include "protocol/ProtocolVersion.hpp"

namespace quillsway::FrameEncoder {

Bytes encode(std::span<const std::uint8_t> payload) {
    const auto length = payload.size();
    if (length > static_cast<std::size_t>(ProtocolVersion::maxFrameBytes)) {
        throw ProtocolError::frameTooLarge(static_cast<std::int64_t>(length));
    }
    Bytes frame;
    frame.reserve(length + 4);
    // Most significant byte first, and each cast keeps only the low 8 bits, so a 300-byte payload
    // gets the prefix 0, 0, 1, 44.
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace quillsway::FrameEncoder
