#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Envelope.hpp"

#include <cstdint>
#include <span>
#include <stdexcept>

namespace quillsway::EnvelopeCoder {

// The writer's own failure: the envelope holds a value JSON cannot carry
// (a non-finite double, text that is not UTF-8). Not a ProtocolError.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact UTF-8 JSON text of the envelope. Throws EncodingError and produces nothing
// when the envelope cannot be represented.
Bytes encode(const Envelope& envelope);

// The envelope in one frame's payload. Throws only ProtocolError:
// unsupportedMajorVersion for a complete header with another major, else invalidJSON.
Envelope decode(std::span<const std::uint8_t> bytes);

} // namespace quillsway::EnvelopeCoder
