#pragma once

#include "protocol/Capabilities.hpp"
#include "protocol/JsonReading.hpp"
#include "protocol/JsonWriter.hpp"

// Capabilities travel in a peer's hello and are kept in diagnostics; both use this one form.
namespace quillsway::CapabilitiesJson {

void write(JsonWriter& w, const Capabilities& c);

} // namespace quillsway::CapabilitiesJson

namespace quillsway::JsonReading {

template <>
struct Read<Capabilities> {
    static Capabilities from(const Value& v);
};

} // namespace quillsway::JsonReading
