#pragma once

#include "protocol/Envelope.hpp"
#include "support/JsonParser.hpp"

namespace quillsway::EnvelopeReader {

// The envelope held by a parsed JSON value. Throws ProtocolError::unsupportedMajorVersion
// for a complete header with another major, JsonReading::Refused for anything else it
// refuses.
Envelope read(const JsonParser::Value& root);

} // namespace quillsway::EnvelopeReader
