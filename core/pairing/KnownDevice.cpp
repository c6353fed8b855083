#include "pairing/KnownDevice.hpp"

#include "support/JsonParser.hpp"
#include "support/Utf8.hpp"

#include <cmath>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace quillsway {
namespace {

using namespace std::chrono;

constexpr auto referenceDate = sys_days{year{2001} / January / 1};
// Far beyond any real date, and small enough that the microseconds fit in 64 bits.
constexpr double maximumSeconds = 1e12;

double secondsSinceReference(KnownDevice::Timestamp timestamp) {
    return static_cast<double>((timestamp - referenceDate).count()) / 1e6;
}

std::optional<KnownDevice::Timestamp> timestampFrom(const rapidjson::Value& value) {
    if (!value.IsNumber()) return std::nullopt;
    const double seconds = value.GetDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumSeconds) return std::nullopt;
    return KnownDevice::Timestamp(referenceDate) + microseconds(std::llround(seconds * 1e6));
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    return object.HasMember(name) ? &object[name] : nullptr;
}

// An escaped lone surrogate decodes to bytes that are not UTF-8; such a text could not
// be written back, so it fails here.
std::optional<std::string> stringFrom(const rapidjson::Value* value) {
    if (value == nullptr || !value->IsString()) return std::nullopt;
    if (!Utf8::isValid({value->GetString(), value->GetStringLength()})) return std::nullopt;
    return std::string(value->GetString(), value->GetStringLength());
}

std::optional<KnownDevice> deviceFrom(const rapidjson::Value& object) {
    if (!object.IsObject()) return std::nullopt;
    const auto idText = stringFrom(member(object, "id"));
    const auto name = stringFrom(member(object, "name"));
    const auto fingerprint = stringFrom(member(object, "keyFingerprint"));
    const auto pairedAtValue = member(object, "pairedAt");
    if (!idText || !name || !fingerprint || pairedAtValue == nullptr) return std::nullopt;
    const auto id = Uuid::parse(*idText);
    const auto pairedAt = timestampFrom(*pairedAtValue);
    if (!id || !pairedAt) return std::nullopt;

    KnownDevice device{*id, *name, *pairedAt, std::nullopt, *fingerprint};
    if (const auto lastSeen = member(object, "lastSeen"); lastSeen != nullptr && !lastSeen->IsNull()) {
        device.lastSeen = timestampFrom(*lastSeen);
        if (!device.lastSeen) return std::nullopt;
    }
    return device;
}

} // namespace

KnownDevice::Timestamp KnownDevice::now() { return floor<microseconds>(system_clock::now()); }

Bytes KnownDevice::encodeList(const std::vector<KnownDevice>& devices) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto string = [&](const std::string& text) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    writer.StartArray();
    for (const auto& device : devices) {
        writer.StartObject();
        writer.Key("id");
        string(device.id.toString());
        writer.Key("name");
        string(device.name);
        writer.Key("pairedAt");
        writer.Double(secondsSinceReference(device.pairedAt));
        if (device.lastSeen) {
            writer.Key("lastSeen");
            writer.Double(secondsSinceReference(*device.lastSeen));
        }
        writer.Key("keyFingerprint");
        string(device.keyFingerprint);
        writer.EndObject();
    }
    writer.EndArray();
    const auto* text = reinterpret_cast<const std::uint8_t*>(buffer.GetString());
    return Bytes(text, text + buffer.GetSize());
}

std::optional<std::vector<KnownDevice>> KnownDevice::decodeList(std::span<const std::uint8_t> json) {
    const auto* root = JsonParser::forThisThread().parse(json);
    if (root == nullptr || !root->IsArray()) return std::nullopt;
    std::vector<KnownDevice> devices;
    for (const auto& element : root->GetArray()) {
        auto device = deviceFrom(element);
        if (!device) return std::nullopt;
        devices.push_back(std::move(*device));
    }
    return devices;
}

} // namespace quillsway
