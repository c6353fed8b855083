#include "pairing/KnownDevice.hpp"

#include "protocol/JsonReading.hpp"
#include "protocol/JsonWriter.hpp"

#include <cmath>

namespace quillsway {
namespace {

using namespace std::chrono;

constexpr auto referenceDate = sys_days{year{2001} / January / 1};
// Far beyond any real date, and small enough that the microseconds fit in 64 bits.
constexpr double maximumSeconds = 1e12;

double secondsSinceReference(KnownDevice::Timestamp timestamp) {
    return static_cast<double>((timestamp - referenceDate).count()) / 1e6;
}

std::optional<double> secondsSinceReference(const std::optional<KnownDevice::Timestamp>& timestamp) {
    if (!timestamp) return std::nullopt;
    return secondsSinceReference(*timestamp);
}

} // namespace
} // namespace quillsway

namespace quillsway::JsonReading {

template <>
struct Read<KnownDevice::Timestamp> {
    static KnownDevice::Timestamp from(const Value& v) {
        const double seconds = read<double>(v);
        if (!(std::fabs(seconds) <= maximumSeconds)) fail();
        return KnownDevice::Timestamp(referenceDate) + microseconds(std::llround(seconds * 1e6));
    }
};

template <>
struct Read<KnownDevice> {
    static KnownDevice from(const Value& v) {
        enum : unsigned { id = 1, name = 2, pairedAt = 4, keyFingerprint = 8 };
        KnownDevice device;
        readObject(v, id | name | pairedAt | keyFingerprint, [&](std::string_view key, const Value& value) {
            return take(key, "id", value, device.id, id) | take(key, "name", value, device.name, name) |
                   take(key, "pairedAt", value, device.pairedAt, pairedAt) |
                   take(key, "lastSeen", value, device.lastSeen, 0) |
                   take(key, "keyFingerprint", value, device.keyFingerprint, keyFingerprint);
        });
        return device;
    }
};

} // namespace quillsway::JsonReading

namespace quillsway {

KnownDevice::Timestamp KnownDevice::now() { return floor<microseconds>(system_clock::now()); }

Bytes KnownDevice::encodeList(const std::vector<KnownDevice>& devices) {
    Bytes json;
    JsonWriter w(json);
    w.beginArray();
    for (const auto& device : devices) {
        w.beginObject();
        w.field("id", device.id);
        w.field("name", device.name);
        w.field("pairedAt", secondsSinceReference(device.pairedAt));
        w.field("lastSeen", secondsSinceReference(device.lastSeen));
        w.field("keyFingerprint", device.keyFingerprint);
        w.endObject();
    }
    w.endArray();
    return json;
}

std::optional<std::vector<KnownDevice>> KnownDevice::decodeList(std::span<const std::uint8_t> json) {
    const auto* root = JsonParser::forThisThread().parse(json);
    if (root == nullptr) return std::nullopt;
    try {
        return JsonReading::read<std::vector<KnownDevice>>(*root);
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

} // namespace quillsway
