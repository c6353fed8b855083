#pragma once

#include "protocol/Envelope.hpp"
#include "support/JsonParser.hpp"

namespace quillsway::EnvelopeReader {

// The envelope held by a parsed JSON value. Throws unsupportedMajorVersion for a
// complete header with another major, invalidJSON for anything else it refuses.
Envelope read(const JsonParser::Value& root);

} // namespace quillsway::EnvelopeReader
