#include "pairing/KnownDevice.hpp"

#include "protocol/JsonValues.hpp"
#include "support/JsonParser.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace quillsway {
namespace {

using namespace std::chrono;

constexpr auto referenceDate = sys_days{year{2001} / January / 1};
// Far beyond any real date, and small enough that the microseconds fit in 64 bits.
constexpr std::int64_t maximumSeconds = 1'000'000'000'000;

} // namespace
} // namespace quillsway

namespace quillsway::JsonReading {

// Whole seconds and their fraction apart: both are exact in a double, so a decimal
// written with microseconds reads back as itself up to 2^33 s either side of 2001 (the
// double nearest to it is then within half a microsecond), and beyond reads back as
// the microsecond nearest its double, which writing and reading again keep.
template <>
struct Read<KnownDevice::Timestamp> {
    static KnownDevice::Timestamp from(const Value& v) {
        if (v.IsInt64()) {
            const auto seconds = v.GetInt64();
            if (seconds < -maximumSeconds || seconds > maximumSeconds) fail();
            return KnownDevice::Timestamp(referenceDate) + std::chrono::seconds(seconds);
        }
        const double value = read<double>(v);
        if (!(std::fabs(value) <= static_cast<double>(maximumSeconds))) fail();
        const double whole = std::floor(value);
        return KnownDevice::Timestamp(referenceDate) + std::chrono::seconds(static_cast<std::int64_t>(whole)) +
               microseconds(std::llround((value - whole) * 1e6));
    }
};

} // namespace quillsway::JsonReading

namespace quillsway::JsonWriting {

// The exact decimal of the microseconds: whole seconds, then the fraction's digits.
template <>
struct Write<KnownDevice::Timestamp> {
    static void to(JsonWriter& w, KnownDevice::Timestamp timestamp) {
        const auto count = (timestamp - referenceDate).count();
        const auto magnitude = count < 0 ? -static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
        std::string text = (count < 0 ? "-" : "") + std::to_string(magnitude / 1'000'000);
        if (const auto fraction = magnitude % 1'000'000; fraction != 0) {
            std::string digits = std::to_string(fraction);
            digits.insert(0, 6 - digits.size(), '0');
            digits.erase(digits.find_last_not_of('0') + 1);
            text += "." + digits;
        }
        w.number(text);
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
