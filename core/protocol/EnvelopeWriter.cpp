#include "protocol/EnvelopeWriter.hpp"

#include "protocol/CapabilitiesJson.hpp"
#include "protocol/JsonWriter.hpp"

namespace quillsway::EnvelopeWriter {
namespace {

using CapabilitiesJson::write;

void write(JsonWriter& w, const Rect& r) {
    w.beginObject();
    w.field("x", r.x);
    w.field("y", r.y);
    w.field("width", r.width);
    w.field("height", r.height);
    w.endObject();
}

void write(JsonWriter& w, const Hello& m) {
    w.beginObject();
    w.field("appVersion", m.appVersion);
    w.field("deviceID", m.deviceID);
    w.field("deviceName", m.deviceName);
    w.field("platform", m.platform);
    w.key("capabilities");
    write(w, m.capabilities);
    w.endObject();
}

void write(JsonWriter& w, const PairRequest& m) {
    w.beginObject();
    w.field("deviceID", m.deviceID);
    w.field("deviceName", m.deviceName);
    w.endObject();
}

void write(JsonWriter& w, const PairConfirm& m) {
    w.beginObject();
    w.field("macDeviceID", m.macDeviceID);
    w.field("macName", m.macName);
    w.field("deviceKey", m.deviceKey);
    w.endObject();
}

void write(JsonWriter& w, const DisplayInfo& d) {
    w.beginObject();
    w.field("id", d.id);
    w.field("name", d.name);
    w.key("frame");
    write(w, d.frame);
    w.field("scale", d.scale);
    w.field("isMain", d.isMain);
    w.endObject();
}

void write(JsonWriter& w, const DisplayList& m) {
    w.beginObject();
    w.key("displays");
    w.beginArray();
    for (const auto& display : m.displays) write(w, display);
    w.endArray();
    w.field("geometryVersion", m.geometryVersion);
    w.endObject();
}

void write(JsonWriter& w, const MappingConfig& m) {
    w.beginObject();
    w.field("mappingVersion", m.mappingVersion);
    w.field("mode", m.mode);
    w.field("displayID", m.displayID);
    w.key("region");
    write(w, m.region);
    w.field("aspectMode", m.aspectMode);
    w.field("surfaceAspect", m.surfaceAspect);
    w.endObject();
}

void write(JsonWriter& w, const MappingAck& m) {
    w.beginObject();
    w.field("mappingVersion", m.mappingVersion);
    w.field("accepted", m.accepted);
    w.field("reason", m.reason);
    w.endObject();
}

void write(JsonWriter& w, const PointerSample& s) {
    w.beginObject();
    w.field("contactID", s.contactID);
    w.field("kind", s.kind);
    w.field("phase", s.phase);
    w.field("x", s.x);
    w.field("y", s.y);
    w.field("dx", s.dx);
    w.field("dy", s.dy);
    w.field("pressure", s.pressure);
    w.field("altitude", s.altitude);
    w.field("azimuth", s.azimuth);
    w.field("tNs", s.tNs);
    w.endObject();
}

void write(JsonWriter& w, const PointerBatch& m) {
    w.beginObject();
    w.field("mappingVersion", m.mappingVersion);
    w.key("samples");
    w.beginArray();
    for (const auto& sample : m.samples) write(w, sample);
    w.endArray();
    w.endObject();
}

void write(JsonWriter& w, const ButtonEvent& m) {
    w.beginObject();
    w.field("button", m.button);
    w.field("action", m.action);
    w.field("clickCount", m.clickCount);
    w.endObject();
}

void write(JsonWriter& w, const ScrollEvent& m) {
    w.beginObject();
    w.field("deltaX", m.deltaX);
    w.field("deltaY", m.deltaY);
    w.field("unit", m.unit);
    w.endObject();
}

void write(JsonWriter& w, const ModifierEvent& m) {
    w.beginObject();
    w.field("modifier", m.modifier);
    w.field("action", m.action);
    w.endObject();
}

void write(JsonWriter& w, const Ping& m) {
    w.beginObject();
    w.field("nonce", m.nonce);
    w.endObject();
}

void write(JsonWriter& w, const Pong& m) {
    w.beginObject();
    w.field("nonce", m.nonce);
    w.endObject();
}

void write(JsonWriter& w, const ErrorMessage& m) {
    w.beginObject();
    w.field("code", m.code);
    w.field("message", m.message);
    w.endObject();
}

void write(JsonWriter& w, const SessionPause& m) {
    w.beginObject();
    w.field("reason", m.reason);
    w.endObject();
}

void write(JsonWriter& w, const SessionStop& m) {
    w.beginObject();
    w.field("reason", m.reason);
    w.endObject();
}

void write(JsonWriter& w, const PairReject& m) {
    w.beginObject();
    w.field("reason", m.reason);
    w.endObject();
}

// sessionStart, releaseAll and unknown carry no fields.
template <typename T>
    requires std::is_same_v<T, SessionStart> || std::is_same_v<T, ReleaseAll> || std::is_same_v<T, UnknownMessage>
void write(JsonWriter& w, const T&) {
    w.beginObject();
    w.endObject();
}

std::size_t expectedSize(const Message& message) {
    constexpr std::size_t header = 192;
    constexpr std::size_t perSample = 256;
    if (const auto* batch = message.get<PointerBatch>()) return header + batch->samples.size() * perSample;
    return header + 256;
}

} // namespace

Bytes write(const Envelope& envelope) {
    Bytes out;
    out.reserve(expectedSize(envelope.message));
    JsonWriter w(out);
    w.beginObject();
    w.field("protocolMajor", envelope.protocolMajor);
    w.field("protocolMinor", envelope.protocolMinor);
    w.field("sessionID", envelope.sessionID);
    w.field("sequence", envelope.sequence);
    w.field("senderMonotonicNs", envelope.senderMonotonicNs);
    w.field("type", envelope.message.wireType());
    w.key("payload");
    std::visit([&](const auto& payload) { write(w, payload); }, envelope.message.payload());
    w.endObject();
    return out;
}

} // namespace quillsway::EnvelopeWriter
