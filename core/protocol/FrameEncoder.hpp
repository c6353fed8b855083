#pragma once

#include "protocol/Bytes.hpp"

#include <cstdint>
#include <span>

namespace quillsway::FrameEncoder {

// The 4-byte big-endian payload length followed by the payload. Throws
// ProtocolError::frameTooLarge for payloads over ProtocolVersion::maxFrameBytes.
Bytes encode(std::span<const std::uint8_t> payload);

} // namespace quillsway::FrameEncoder
