/*
 * Range-checks a decoded message: validate dispatches on the payload alternative to the matching
 * check overload, and kinds with no overload fall to a catch-all that accepts them. Each check
 * throws at its first failed condition, naming the field or limit that failed as the reason.
 */
#include "protocol/PayloadValidator.hpp"

#include "protocol/ProtocolError.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace quillsway::PayloadValidator {
namespace {

constexpr std::size_t maxDeviceNameBytes = 128;
constexpr std::size_t deviceKeyBytes = 32;
using ProtocolVersion::maxBatchSamples;
using ProtocolVersion::maxDelta;
// Lets a region's right or bottom edge pass 1 by up to 0.0001, so rounding in normalised
// coordinates does not refuse a full-width region.
constexpr double regionSlack = 1.0001;

void require(bool condition, const char* reason) {
    if (!condition) throw ProtocolError::invalidPayload(reason);
}

void requireFinite(double value, const char* field) {
    if (!std::isfinite(value)) throw ProtocolError::nonFiniteNumber(field);
}

void requireFinite(const std::optional<double>& value, const char* field) {
    if (value) requireFinite(*value, field);
}

// An absent value passes; a present one must lie in the closed range, ends included.
bool within(const std::optional<double>& value, double low, double high) {
    return !value || (*value >= low && *value <= high);
}

void checkDeviceName(const std::string& name) {
    // Counts bytes, not characters, so a 128-byte name may hold fewer characters of multi-byte
    // UTF-8.
    require(!name.empty() && name.size() <= maxDeviceNameBytes, "deviceName");
}

void check(const Hello& hello) { checkDeviceName(hello.deviceName); }

void check(const PairRequest& request) { checkDeviceName(request.deviceName); }

void check(const PairConfirm& confirm) { require(confirm.deviceKey.size() == deviceKeyBytes, "deviceKey length"); }

void check(const DisplayList& list) {
    for (const auto& display : list.displays) {
        const Rect& frame = display.frame;
        // Only size and scale must be positive; the frame's origin gets no range check beyond
        // isFinite.
        require(frame.isFinite() && frame.width > 0 && frame.height > 0 && std::isfinite(display.scale) &&
                    display.scale > 0,
                "display frame");
    }
}

void check(const MappingConfig& config) {
    // Checked first so NaN or infinity throws nonFiniteNumber instead of failing the range
    // comparison below as invalidPayload.
    requireFinite(config.surfaceAspect, "surfaceAspect");
    // Open bounds: an aspect of exactly 0.05 or 20 is refused.
    require(config.surfaceAspect > 0.05 && config.surfaceAspect < 20, "surfaceAspect");
    const Rect& region = config.region;
    require(region.isFinite() && region.width > 0 && region.height > 0 && region.x >= 0 && region.y >= 0 &&
                region.x + region.width <= regionSlack && region.y + region.height <= regionSlack,
            "region");
}

// Every present field is checked for finiteness before any range, so a NaN is always reported as
// non-finite; altitude and azimuth get no range check.
void check(const PointerSample& sample) {
    requireFinite(sample.x, "x");
    requireFinite(sample.y, "y");
    requireFinite(sample.dx, "dx");
    requireFinite(sample.dy, "dy");
    requireFinite(sample.pressure, "pressure");
    requireFinite(sample.altitude, "altitude");
    requireFinite(sample.azimuth, "azimuth");
    require(within(sample.x, -0.5, 1.5), "x range");
    require(within(sample.y, -0.5, 1.5), "y range");
    require(within(sample.dx, -maxDelta, maxDelta), "dx range");
    require(within(sample.dy, -maxDelta, maxDelta), "dy range");
    require(within(sample.pressure, 0, 1), "pressure range");
}

void check(const PointerBatch& batch) {
    // An empty batch is refused as well as one over maxBatchSamples.
    require(!batch.samples.empty() && batch.samples.size() <= maxBatchSamples, "sample count");
    for (const auto& sample : batch.samples) check(sample);
}

void check(const ButtonEvent& event) { require(event.clickCount >= 1 && event.clickCount <= 3, "clickCount"); }

void check(const ScrollEvent& event) {
    requireFinite(event.deltaX, "deltaX");
    requireFinite(event.deltaY, "deltaY");
    require(std::abs(event.deltaX) <= maxDelta && std::abs(event.deltaY) <= maxDelta, "scroll range");
}

// Catch-all for kinds with nothing to check, such as Ping or ReleaseAll; the non-template
// overloads win whenever the type matches one exactly.
void check(const auto&) {}

} // namespace

void validate(const Message& message) {
    // The overload is chosen at compile time for each alternative of the variant.
    std::visit([](const auto& payload) { check(payload); }, message.payload());
}

} // namespace quillsway::PayloadValidator
