#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Envelope.hpp"

namespace quillsway::EnvelopeWriter {

// The envelope as compact JSON text; throws JsonWriter::Refused.
Bytes write(const Envelope& envelope);

} // namespace quillsway::EnvelopeWriter
