#pragma once

#include "protocol/Capabilities.hpp"
#include "protocol/JsonReading.hpp"
#include "protocol/JsonWriter.hpp"

// Capabilities travel in a peer's hello and are kept in diagnostics; both use this one form.
namespace quillsway::CapabilitiesJson {

inline void write(JsonWriter& w, const Capabilities& c) { w.value(c); }

} // namespace quillsway::CapabilitiesJson
