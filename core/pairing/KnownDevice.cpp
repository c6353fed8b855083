#include "pairing/KnownDevice.hpp"

#include "protocol/JsonValues.hpp"
#include "support/JsonParser.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"

#include <cmath>

namespace quillsway {
namespace {

using namespace std::chrono;

constexpr auto referenceDate = sys_days{year{2001} / January / 1};
// Far beyond any real date, and small enough that the microseconds fit in 64 bits.
constexpr double maximumSeconds = 1e12;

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

} // namespace quillsway::JsonReading

namespace quillsway::JsonWriting {

template <>
struct Write<KnownDevice::Timestamp> {
    static void to(JsonWriter& w, KnownDevice::Timestamp timestamp) {
        w.value(static_cast<double>((timestamp - referenceDate).count()) / 1e6);
    }
};

} // namespace quillsway::JsonWriting

namespace quillsway {

KnownDevice::Timestamp KnownDevice::now() { return floor<microseconds>(system_clock::now()); }

Bytes KnownDevice::encodeList(const std::vector<KnownDevice>& devices) {
    Bytes json;
    JsonWriter(json).value(devices);
    return json;
}

std::optional<std::vector<KnownDevice>> KnownDevice::decodeList(std::span<const std::uint8_t> json) {
    const auto* root = JsonParser::forThisThread().parse(json);
    if (root == nullptr) return std::nullopt;
    try {
        return JsonReading::read<std::vector<KnownDevice>>(*root);
    } catch (const JsonReading::Refused&) {
        return std::nullopt;
    }
}

} // namespace quillsway
