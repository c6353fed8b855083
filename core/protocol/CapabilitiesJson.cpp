/*
 * Reads and writes capabilities as JSON objects whose keys match the member names. Each Read
 * specialization starts from a default record and lets readObject walk the object's members; every
 * take call matches one key and stores its value. The writers emit the keys in a fixed order,
 * leave out absent optional parts and always write transport.
 */
#include "protocol/CapabilitiesJson.hpp"

namespace quillsway::JsonReading {

template <>
struct Read<CaptureCapabilities> {
    static CaptureCapabilities from(const Value& v) {
        CaptureCapabilities c;
        // The mask 0xF covers the bits 1, 2, 4 and 8 passed for the four keys. Bitwise | evaluates
        // every take call, unlike ||.
        readObject(v, 0xF, [&](std::string_view k, const Value& f) {
            return take(k, "pencil", f, c.pencil, 1) | take(k, "hover", f, c.hover, 2) |
                   take(k, "pressure", f, c.pressure, 4) | take(k, "tilt", f, c.tilt, 8);
        });
        return c;
    }
};

template <>
struct Read<InjectionCapabilities> {
    static InjectionCapabilities from(const Value& v) {
        InjectionCapabilities c;
        readObject(v, 0x7, [&](std::string_view k, const Value& f) {
            return take(k, "eventPostingAllowed", f, c.eventPostingAllowed, 1) |
                   take(k, "pressureSupport", f, c.pressureSupport, 2) | take(k, "displayCount", f, c.displayCount, 4);
        });
        return c;
    }
};

template <>
struct Read<TransportCapabilities> {
    static TransportCapabilities from(const Value& v) {
        TransportCapabilities c;
        // As with capture, each of the four keys contributes its own bit to the mask 0xF.
        readObject(v, 0xF, [&](std::string_view k, const Value& f) {
            return take(k, "maxFrameBytes", f, c.maxFrameBytes, 1) |
                   take(k, "batchIntervalMs", f, c.batchIntervalMs, 2) |
                   take(k, "heartbeatIntervalMs", f, c.heartbeatIntervalMs, 4) |
                   take(k, "watchdogTimeoutMs", f, c.watchdogTimeoutMs, 8);
        });
        return c;
    }
};

Capabilities Read<Capabilities>::from(const Value& v) {
    Capabilities c;
    // Capture and injection pass bit 0, so only transport's bit 1 is in the mask 0x1.
    readObject(v, 0x1, [&](std::string_view k, const Value& f) {
        return take(k, "capture", f, c.capture, 0) | take(k, "injection", f, c.injection, 0) |
               take(k, "transport", f, c.transport, 1);
    });
    return c;
}

} // namespace quillsway::JsonReading

namespace quillsway::CapabilitiesJson {
namespace {

void write(JsonWriter& w, const CaptureCapabilities& c) {
    w.beginObject();
    w.field("pencil", c.pencil);
    w.field("hover", c.hover);
    w.field("pressure", c.pressure);
    w.field("tilt", c.tilt);
    w.endObject();
}

void write(JsonWriter& w, const InjectionCapabilities& c) {
    w.beginObject();
    w.field("eventPostingAllowed", c.eventPostingAllowed);
    w.field("pressureSupport", c.pressureSupport);
    w.field("displayCount", c.displayCount);
    w.endObject();
}

void write(JsonWriter& w, const TransportCapabilities& c) {
    w.beginObject();
    w.field("maxFrameBytes", c.maxFrameBytes);
    w.field("batchIntervalMs", c.batchIntervalMs);
    w.field("heartbeatIntervalMs", c.heartbeatIntervalMs);
    w.field("watchdogTimeoutMs", c.watchdogTimeoutMs);
    w.endObject();
}

} // namespace

void write(JsonWriter& w, const Capabilities& c) {
    w.beginObject();
    // Absent parts are left out entirely rather than written as null.
    if (c.capture) {
        w.key("capture");
        write(w, *c.capture);
    }
    if (c.injection) {
        w.key("injection");
        write(w, *c.injection);
    }
    // Transport is written unconditionally because the record always holds one.
    w.key("transport");
    write(w, c.transport);
    w.endObject();
}

} // namespace quillsway::CapabilitiesJson
