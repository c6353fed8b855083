#include "protocol/EnvelopeReader.hpp"

#include "protocol/Base64.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/Utf8.hpp"

#include <string_view>

namespace quillsway::EnvelopeReader {
namespace {

using Value = JsonParser::Value;

[[noreturn]] void fail() { throw ProtocolError::invalidJSON(); }

std::string_view textOf(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Text kept from the peer. The parser checks raw bytes, but a \u escape can still
// name a lone surrogate, which is not text and could not be written back.
std::string_view storedTextOf(const Value& v) {
    if (!v.IsString()) fail();
    const std::string_view text = textOf(v);
    if (!Utf8::isValid(text)) fail();
    return text;
}

template <typename T>
struct Read;

template <typename T>
T read(const Value& v) {
    return Read<T>::from(v);
}

template <>
struct Read<bool> {
    static bool from(const Value& v) {
        if (!v.IsBool()) fail();
        return v.GetBool();
    }
};

// Integers must be written as integers: 1.0 is not a whole-number field's value.
template <>
struct Read<std::int64_t> {
    static std::int64_t from(const Value& v) {
        if (!v.IsInt64()) fail();
        return v.GetInt64();
    }
};

template <>
struct Read<std::uint32_t> {
    static std::uint32_t from(const Value& v) {
        if (!v.IsUint()) fail();
        return v.GetUint();
    }
};

// Read from the integer's digits: never through a double.
template <>
struct Read<std::uint64_t> {
    static std::uint64_t from(const Value& v) {
        if (!v.IsUint64()) fail();
        return v.GetUint64();
    }
};

template <>
struct Read<double> {
    static double from(const Value& v) {
        if (!v.IsNumber()) fail();
        return v.GetDouble();
    }
};

template <>
struct Read<std::string> {
    static std::string from(const Value& v) { return std::string(storedTextOf(v)); }
};

template <>
struct Read<Uuid> {
    static Uuid from(const Value& v) {
        if (!v.IsString()) fail();
        const auto uuid = Uuid::parse(textOf(v));
        if (!uuid) fail();
        return *uuid;
    }
};

template <>
struct Read<Bytes> {
    static Bytes from(const Value& v) {
        if (!v.IsString()) fail();
        auto bytes = Base64::decode(textOf(v));
        if (!bytes) fail();
        return std::move(*bytes);
    }
};

template <typename E>
    requires std::is_enum_v<E>
struct Read<E> {
    static E from(const Value& v) {
        if (!v.IsString()) fail();
        const auto value = fromRawValue<E>(textOf(v));
        if (!value) fail();
        return *value;
    }
};

// JSON null and an absent key alike mean no value.
template <typename T>
struct Read<std::optional<T>> {
    static std::optional<T> from(const Value& v) {
        if (v.IsNull()) return std::nullopt;
        return read<T>(v);
    }
};

// Walks an object's members once, in their order. Each required field owns one
// bit of `required`; `onMember` returns the bit of the field it read, 0 for an
// optional or an unknown key (ignored). Fails unless every required bit was seen.
template <typename OnMember>
void readObject(const Value& v, unsigned required, OnMember&& onMember) {
    if (!v.IsObject()) fail();
    unsigned seen = 0;
    for (const auto& member : v.GetObject()) seen |= onMember(textOf(member.name), member.value);
    if ((seen & required) != required) fail();
}

// Reads `v` into `target` when `key` is `name`; returns `bit` if it did.
template <typename T>
unsigned take(std::string_view key, std::string_view name, const Value& v, T& target, unsigned bit) {
    if (key != name) return 0;
    target = read<T>(v);
    return bit;
}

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
struct Read<CaptureCapabilities> {
    static CaptureCapabilities from(const Value& v) {
        CaptureCapabilities c;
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
        readObject(v, 0xF, [&](std::string_view k, const Value& f) {
            return take(k, "maxFrameBytes", f, c.maxFrameBytes, 1) |
                   take(k, "batchIntervalMs", f, c.batchIntervalMs, 2) |
                   take(k, "heartbeatIntervalMs", f, c.heartbeatIntervalMs, 4) |
                   take(k, "watchdogTimeoutMs", f, c.watchdogTimeoutMs, 8);
        });
        return c;
    }
};

template <>
struct Read<Capabilities> {
    static Capabilities from(const Value& v) {
        Capabilities c;
        readObject(v, 0x1, [&](std::string_view k, const Value& f) {
            return take(k, "capture", f, c.capture, 0) | take(k, "injection", f, c.injection, 0) |
                   take(k, "transport", f, c.transport, 1);
        });
        return c;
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

template <typename T>
struct Read<std::vector<T>> {
    static std::vector<T> from(const Value& v) {
        if (!v.IsArray()) fail();
        std::vector<T> items;
        items.reserve(v.Size());
        for (const auto& item : v.GetArray()) items.push_back(read<T>(item));
        return items;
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
