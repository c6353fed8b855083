#include "protocol/EnvelopeReader.hpp"

#include "protocol/CapabilitiesJson.hpp"
#include "protocol/JsonReading.hpp"

#include <string_view>

namespace quillsway::JsonReading {

template <>
struct Read<Rect> {
    static Rect from(const Value& v) {
        Rect r;
        readObject(v, 0xF, [&](std::string_view k, const Value& f) {
            return take(k, "x", f, r.x, 1) | take(k, "y", f, r.y, 2) | take(k, "width", f, r.width, 4) |
                   take(k, "height", f, r.height, 8);
        });
        return r;
    }
};

template <>
struct Read<Hello> {
    static Hello from(const Value& v) {
        Hello m;
        readObject(v, 0x1F, [&](std::string_view k, const Value& f) {
            return take(k, "appVersion", f, m.appVersion, 1) | take(k, "deviceID", f, m.deviceID, 2) |
                   take(k, "deviceName", f, m.deviceName, 4) | take(k, "platform", f, m.platform, 8) |
                   take(k, "capabilities", f, m.capabilities, 16);
        });
        return m;
    }
};

template <>
struct Read<PairRequest> {
    static PairRequest from(const Value& v) {
        PairRequest m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "deviceID", f, m.deviceID, 1) | take(k, "deviceName", f, m.deviceName, 2);
        });
        return m;
    }
};

template <>
struct Read<PairConfirm> {
    static PairConfirm from(const Value& v) {
        PairConfirm m;
        readObject(v, 0x7, [&](std::string_view k, const Value& f) {
            return take(k, "macDeviceID", f, m.macDeviceID, 1) | take(k, "macName", f, m.macName, 2) |
                   take(k, "deviceKey", f, m.deviceKey, 4);
        });
        return m;
    }
};

template <>
struct Read<DisplayInfo> {
    static DisplayInfo from(const Value& v) {
        DisplayInfo d;
        readObject(v, 0x1F, [&](std::string_view k, const Value& f) {
            return take(k, "id", f, d.id, 1) | take(k, "name", f, d.name, 2) | take(k, "frame", f, d.frame, 4) |
                   take(k, "scale", f, d.scale, 8) | take(k, "isMain", f, d.isMain, 16);
        });
        return d;
    }
};

template <>
struct Read<DisplayList> {
    static DisplayList from(const Value& v) {
        DisplayList m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "displays", f, m.displays, 1) | take(k, "geometryVersion", f, m.geometryVersion, 2);
        });
        return m;
    }
};

template <>
struct Read<MappingConfig> {
    static MappingConfig from(const Value& v) {
        MappingConfig m;
        readObject(v, 0x3F, [&](std::string_view k, const Value& f) {
            return take(k, "mappingVersion", f, m.mappingVersion, 1) | take(k, "mode", f, m.mode, 2) |
                   take(k, "displayID", f, m.displayID, 4) | take(k, "region", f, m.region, 8) |
                   take(k, "aspectMode", f, m.aspectMode, 16) | take(k, "surfaceAspect", f, m.surfaceAspect, 32);
        });
        return m;
    }
};

template <>
struct Read<MappingAck> {
    static MappingAck from(const Value& v) {
        MappingAck m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "mappingVersion", f, m.mappingVersion, 1) | take(k, "accepted", f, m.accepted, 2) |
                   take(k, "reason", f, m.reason, 0);
        });
        return m;
    }
};

template <>
struct Read<PointerSample> {
    static PointerSample from(const Value& v) {
        PointerSample s;
        readObject(v, 0xF, [&](std::string_view k, const Value& f) {
            return take(k, "contactID", f, s.contactID, 1) | take(k, "kind", f, s.kind, 2) |
                   take(k, "phase", f, s.phase, 4) | take(k, "x", f, s.x, 0) | take(k, "y", f, s.y, 0) |
                   take(k, "dx", f, s.dx, 0) | take(k, "dy", f, s.dy, 0) | take(k, "pressure", f, s.pressure, 0) |
                   take(k, "altitude", f, s.altitude, 0) | take(k, "azimuth", f, s.azimuth, 0) |
                   take(k, "tNs", f, s.tNs, 8);
        });
        return s;
    }
};

template <>
struct Read<PointerBatch> {
    static PointerBatch from(const Value& v) {
        PointerBatch m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "mappingVersion", f, m.mappingVersion, 1) | take(k, "samples", f, m.samples, 2);
        });
        return m;
    }
};

template <>
struct Read<ButtonEvent> {
    static ButtonEvent from(const Value& v) {
        ButtonEvent m;
        readObject(v, 0x7, [&](std::string_view k, const Value& f) {
            return take(k, "button", f, m.button, 1) | take(k, "action", f, m.action, 2) |
                   take(k, "clickCount", f, m.clickCount, 4);
        });
        return m;
    }
};

template <>
struct Read<ScrollEvent> {
    static ScrollEvent from(const Value& v) {
        ScrollEvent m;
        readObject(v, 0x7, [&](std::string_view k, const Value& f) {
            return take(k, "deltaX", f, m.deltaX, 1) | take(k, "deltaY", f, m.deltaY, 2) |
                   take(k, "unit", f, m.unit, 4);
        });
        return m;
    }
};

template <>
struct Read<ModifierEvent> {
    static ModifierEvent from(const Value& v) {
        ModifierEvent m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "modifier", f, m.modifier, 1) | take(k, "action", f, m.action, 2);
        });
        return m;
    }
};

// Records holding one field of one type: the reason of pause, stop and reject, the nonce.
template <typename T, typename Field, Field T::*member>
T readSingle(const Value& v, std::string_view name) {
    T m;
    readObject(v, 0x1, [&](std::string_view k, const Value& f) { return take(k, name, f, m.*member, 1); });
    return m;
}

template <>
struct Read<PairReject> {
    static PairReject from(const Value& v) { return readSingle<PairReject, std::string, &PairReject::reason>(v, "reason"); }
};
template <>
struct Read<SessionPause> {
    static SessionPause from(const Value& v) {
        return readSingle<SessionPause, std::string, &SessionPause::reason>(v, "reason");
    }
};
template <>
struct Read<SessionStop> {
    static SessionStop from(const Value& v) { return readSingle<SessionStop, std::string, &SessionStop::reason>(v, "reason"); }
};
template <>
struct Read<Ping> {
    static Ping from(const Value& v) { return readSingle<Ping, std::uint64_t, &Ping::nonce>(v, "nonce"); }
};
template <>
struct Read<Pong> {
    static Pong from(const Value& v) { return readSingle<Pong, std::uint64_t, &Pong::nonce>(v, "nonce"); }
};

template <>
struct Read<ErrorMessage> {
    static ErrorMessage from(const Value& v) {
        ErrorMessage m;
        readObject(v, 0x3, [&](std::string_view k, const Value& f) {
            return take(k, "code", f, m.code, 1) | take(k, "message", f, m.message, 2);
        });
        return m;
    }
};

// The payload of a kind without fields is required but not examined.
template <>
struct Read<SessionStart> {
    static SessionStart from(const Value&) { return {}; }
};
template <>
struct Read<ReleaseAll> {
    static ReleaseAll from(const Value&) { return {}; }
};

} // namespace quillsway::JsonReading

namespace quillsway::EnvelopeReader {
namespace {

using JsonReading::fail;
using JsonReading::read;
using JsonReading::readObject;
using JsonReading::storedTextOf;
using JsonReading::take;
using Value = JsonParser::Value;

template <std::size_t... I>
Message readKnown(std::size_t index, const Value& payload, std::index_sequence<I...>) {
    using Reader = Message (*)(const Value&);
    static constexpr Reader readers[] = {
        [](const Value& v) { return Message(read<std::variant_alternative_t<I, Message::Payload>>(v)); }...};
    return readers[index](payload);
}

// The kind named exactly by `type`, or knownKindCount when none is.
std::size_t kindIndex(std::string_view type) {
    for (std::size_t i = 0; i < Message::knownKindCount; ++i) {
        if (Message::wireTypeOf(static_cast<Message::Kind>(i)) == type) return i;
    }
    return Message::knownKindCount;
}

} // namespace

Envelope read(const JsonParser::Value& root) {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::optional<Uuid> sessionID;
    std::uint64_t sequence = 0;
    std::uint64_t senderMonotonicNs = 0;
    std::string_view type;
    const Value* payload = nullptr;
    readObject(root, 0x1F, [&](std::string_view k, const Value& f) -> unsigned {
        if (k == "type") {
            type = storedTextOf(f);
            return 16;
        }
        if (k == "payload") {
            payload = &f;
            return 0;
        }
        return take(k, "protocolMajor", f, major, 1) | take(k, "protocolMinor", f, minor, 2) |
               take(k, "sessionID", f, sessionID, 0) | take(k, "sequence", f, sequence, 4) |
               take(k, "senderMonotonicNs", f, senderMonotonicNs, 8);
    });
    if (major != ProtocolVersion::major) throw ProtocolError::unsupportedMajorVersion(major);

    const std::size_t index = kindIndex(type);
    Message message = [&]() -> Message {
        if (index == Message::knownKindCount) return UnknownMessage{std::string(type)};
        if (!payload) fail();
        return readKnown(index, *payload, std::make_index_sequence<Message::knownKindCount>{});
    }();
    return Envelope{major, minor, sessionID, sequence, senderMonotonicNs, std::move(message)};
}


} // namespace quillsway::EnvelopeReader
