#include "session/DiagnosticsSnapshot.hpp"

#include "protocol/ProtocolVersion.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

namespace quillsway {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

// The counters in field order, so writing and reading cannot disagree on one.
struct Counter {
    const char* key;
    std::int64_t DiagnosticsSnapshot::*field;
};
constexpr Counter counters[] = {
    {"framesSent", &DiagnosticsSnapshot::framesSent},
    {"framesReceived", &DiagnosticsSnapshot::framesReceived},
    {"bytesSent", &DiagnosticsSnapshot::bytesSent},
    {"bytesReceived", &DiagnosticsSnapshot::bytesReceived},
    {"samplesCaptured", &DiagnosticsSnapshot::samplesCaptured},
    {"samplesCoalesced", &DiagnosticsSnapshot::samplesCoalesced},
    {"rejectedFrames", &DiagnosticsSnapshot::rejectedFrames},
    {"queueDepth", &DiagnosticsSnapshot::queueDepth},
};

class JsonOut {
public:
    explicit JsonOut(Writer& writer) : writer_(writer) {}

    void key(std::string_view name) { writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())); }

    void text(std::string_view name, std::string_view value) {
        key(name);
        check(writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size())), name);
    }
    void integer(std::string_view name, std::int64_t value) {
        key(name);
        writer_.Int64(value);
    }
    void number(std::string_view name, double value) {
        key(name);
        check(writer_.Double(value), name);
    }
    void boolean(std::string_view name, bool value) {
        key(name);
        writer_.Bool(value);
    }
    void object(std::string_view name, auto body) {
        key(name);
        writer_.StartObject();
        body();
        writer_.EndObject();
    }

private:
    static void check(bool written, std::string_view name) {
        if (!written) {
            throw std::invalid_argument("DiagnosticsSnapshot: " + std::string(name) + " cannot be written as JSON");
        }
    }

    Writer& writer_;
};

void writeCapabilities(JsonOut& out, const Capabilities& capabilities) {
    if (capabilities.capture) {
        const auto& capture = *capabilities.capture;
        out.object("capture", [&] {
            out.boolean("pencil", capture.pencil);
            out.boolean("hover", capture.hover);
            out.boolean("pressure", capture.pressure);
            out.boolean("tilt", capture.tilt);
        });
    }
    if (capabilities.injection) {
        const auto& injection = *capabilities.injection;
        out.object("injection", [&] {
            out.boolean("eventPostingAllowed", injection.eventPostingAllowed);
            out.text("pressureSupport", injection.pressureSupport);
            out.integer("displayCount", injection.displayCount);
        });
    }
    const auto& transport = capabilities.transport;
    out.object("transport", [&] {
        out.integer("maxFrameBytes", transport.maxFrameBytes);
        out.integer("batchIntervalMs", transport.batchIntervalMs);
        out.integer("heartbeatIntervalMs", transport.heartbeatIntervalMs);
        out.integer("watchdogTimeoutMs", transport.watchdogTimeoutMs);
    });
}

// Reading fails by throwing this; fromJson turns it into no result.
struct Unreadable {};

class JsonIn {
public:
    explicit JsonIn(const rapidjson::Value& object) : object_(object) {
        if (!object.IsObject()) throw Unreadable{};
    }

    // Absent and null are both "no value".
    const rapidjson::Value* find(const char* name) const {
        const auto member = object_.FindMember(name);
        if (member == object_.MemberEnd() || member->value.IsNull()) return nullptr;
        return &member->value;
    }
    const rapidjson::Value& require(const char* name) const {
        const auto* value = find(name);
        if (!value) throw Unreadable{};
        return *value;
    }

    std::string text(const char* name) const { return textOf(require(name)); }
    std::int64_t integer(const char* name) const {
        const auto& value = require(name);
        if (!value.IsInt64()) throw Unreadable{};
        return value.GetInt64();
    }
    double number(const char* name) const { return numberOf(require(name)); }
    bool boolean(const char* name) const {
        const auto& value = require(name);
        if (!value.IsBool()) throw Unreadable{};
        return value.GetBool();
    }
    std::optional<double> optionalNumber(const char* name) const {
        const auto* value = find(name);
        return value ? std::optional(numberOf(*value)) : std::nullopt;
    }
    std::optional<std::string> optionalText(const char* name) const {
        const auto* value = find(name);
        return value ? std::optional(textOf(*value)) : std::nullopt;
    }

private:
    static std::string textOf(const rapidjson::Value& value) {
        if (!value.IsString()) throw Unreadable{};
        return std::string(value.GetString(), value.GetStringLength());
    }
    static double numberOf(const rapidjson::Value& value) {
        if (!value.IsNumber()) throw Unreadable{};
        return value.GetDouble();
    }

    const rapidjson::Value& object_;
};

Capabilities readCapabilities(const JsonIn& in) {
    Capabilities capabilities;
    if (const auto* value = in.find("capture")) {
        const JsonIn capture(*value);
        capabilities.capture = CaptureCapabilities{capture.boolean("pencil"), capture.boolean("hover"),
                                                   capture.boolean("pressure"), capture.boolean("tilt")};
    }
    if (const auto* value = in.find("injection")) {
        const JsonIn injection(*value);
        capabilities.injection = InjectionCapabilities{injection.boolean("eventPostingAllowed"),
                                                       injection.text("pressureSupport"),
                                                       injection.integer("displayCount")};
    }
    const JsonIn transport(in.require("transport"));
    capabilities.transport = TransportCapabilities{transport.integer("maxFrameBytes"),
                                                   transport.integer("batchIntervalMs"),
                                                   transport.integer("heartbeatIntervalMs"),
                                                   transport.integer("watchdogTimeoutMs")};
    return capabilities;
}

} // namespace

std::string DiagnosticsSnapshot::defaultProtocolVersion() {
    return std::to_string(ProtocolVersion::major) + "." + std::to_string(ProtocolVersion::minor);
}

std::string DiagnosticsSnapshot::toJson() const {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    JsonOut out(writer);
    writer.StartObject();
    out.text("state", rawValue(state));
    out.text("protocolVersion", protocolVersion);
    for (const auto& counter : counters) out.integer(counter.key, this->*counter.field);
    out.number("inputRateHz", inputRateHz);
    if (lastRTTMs) out.number("lastRTTMs", *lastRTTMs);
    if (medianRTTMs) out.number("medianRTTMs", *medianRTTMs);
    if (p95ProcessingMs) out.number("p95ProcessingMs", *p95ProcessingMs);
    if (peerName) out.text("peerName", *peerName);
    if (remoteCapabilities) out.object("remoteCapabilities", [&] { writeCapabilities(out, *remoteCapabilities); });
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<DiagnosticsSnapshot> DiagnosticsSnapshot::fromJson(std::string_view text) {
    rapidjson::Document document;
    // Iterative parsing: hostile nesting cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (document.HasParseError()) return std::nullopt;
    try {
        const JsonIn in(document);
        DiagnosticsSnapshot snapshot;
        const auto state = fromRawValue<SessionState>(in.text("state"));
        if (!state) return std::nullopt;
        snapshot.state = *state;
        snapshot.protocolVersion = in.text("protocolVersion");
        for (const auto& counter : counters) snapshot.*counter.field = in.integer(counter.key);
        snapshot.inputRateHz = in.number("inputRateHz");
        snapshot.lastRTTMs = in.optionalNumber("lastRTTMs");
        snapshot.medianRTTMs = in.optionalNumber("medianRTTMs");
        snapshot.p95ProcessingMs = in.optionalNumber("p95ProcessingMs");
        snapshot.peerName = in.optionalText("peerName");
        if (const auto* value = in.find("remoteCapabilities")) snapshot.remoteCapabilities = readCapabilities(JsonIn(*value));
        return snapshot;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

} // namespace quillsway
