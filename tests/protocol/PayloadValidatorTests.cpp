/*
 * This test runs each table row's Message through PayloadValidator::validate and compares the
 * ProtocolError thrown, if any, with the row's expectation. The rows pin each limit from both
 * sides and the order in which checks run, because only the first failure is reported. The helpers
 * build valid samples, batches, mappings and display lists with one field changed.
 */
#include "protocol/PayloadValidator.hpp"
#include "protocol/ThrownBy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillsway {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Only ProtocolError is caught; any other exception escapes and fails the test.
std::optional<ProtocolError> failureOf(const Message& message) {
    try {
        PayloadValidator::validate(message);
    } catch (const ProtocolError& error) {
        return error;
    }
    return std::nullopt;
}

// The other sample fields keep their defaults, so only x and y start out set.
PointerSample sample(std::optional<double> x = 0.5, std::optional<double> y = 0.5) {
    return PointerSample{.contactID = 1, .kind = ContactKind::pencil, .phase = ContactPhase::moved, .x = x, .y = y};
}

PointerBatch batchOf(std::vector<PointerSample> samples) { return PointerBatch{1, std::move(samples)}; }

PointerBatch batchOf(PointerSample s) { return batchOf(std::vector{s}); }

// Because it takes a pointer to any optional<double> member, the same helper sets dx, azimuth,
// altitude or pressure.
PointerSample with(PointerSample s, std::optional<double> PointerSample::*field, double value) {
    s.*field = value;
    return s;
}

MappingConfig mapping(Rect region, double surfaceAspect = 1.5) {
    return MappingConfig{1, PointerMode::absolute, 1, region, AspectMode::fit, surfaceAspect};
}

DisplayList displays(Rect frame, double scale) { return DisplayList{{DisplayInfo{1, "A", frame, scale, true}}, 1}; }

struct Case {
    const char* name;
    Message message;
    std::optional<ProtocolError> expected;
};

// An empty optional means the row is expected to pass validation.
const std::optional<ProtocolError> passes;

std::optional<ProtocolError> invalid(const char* reason) { return ProtocolError::invalidPayload(reason); }
std::optional<ProtocolError> nonFinite(const char* field) { return ProtocolError::nonFiniteNumber(field); }

TEST(PayloadValidator, ChecksEachKindInOrder) {
    // Device names are limited in UTF-8 bytes, not characters. 42 copies of a 3-byte character
    // give 126 bytes and pass, 43 copies give 129 bytes and fail, 128 ASCII bytes pass, and an
    // empty name fails.
    const std::string threeByte = "✎"; // three bytes of UTF-8
    std::string name42, name43;
    for (int i = 0; i < 42; ++i) name42 += threeByte;
    name43 = name42 + threeByte;
    const Uuid id = Uuid::random();
    // This sample has x = 7, which is finite but out of range, along with y = ∞, dx = NaN and
    // azimuth = ∞. The expected nonFinite("y") shows that finiteness is checked before range, and
    // that y is reported before dx and azimuth.
    PointerSample everyNonFinite = with(with(sample(7, inf), &PointerSample::dx, nan), &PointerSample::azimuth, inf);

    // Display frames need a positive, finite width and height and a positive scale that is not
    // NaN, but may have negative origins. surfaceAspect is checked before region, and a region
    // edge at 1.00005 passes while 1.0002 fails. A batch holds 1 to 512 samples. x may lie in
    // −0.5…1.5, dx and dy in ±10000 inclusive, and pressure in 0…1, while altitude has no range.
    // clickCount runs from 1 to 3. Within a batch, the first sample's range error wins over a
    // later sample's non-finite value.
    const std::vector<Case> cases{
        {"hello 126 bytes", Hello{.deviceName = name42}, passes},
        {"hello 129 bytes", Hello{.deviceName = name43}, invalid("deviceName")},
        {"hello empty name", Hello{}, invalid("deviceName")},
        {"hello 128 bytes", Hello{.deviceName = std::string(128, 'a')}, passes},
        {"pairRequest empty", PairRequest{id, ""}, invalid("deviceName")},
        {"pairRequest 1 byte", PairRequest{id, "a"}, passes},
        {"pairConfirm 31", PairConfirm{id, "m", Bytes(31)}, invalid("deviceKey length")},
        {"pairConfirm 32", PairConfirm{id, "m", Bytes(32)}, passes},
        {"pairConfirm 33", PairConfirm{id, "m", Bytes(33)}, invalid("deviceKey length")},
        {"display ok", displays({-1920, -5, 1920, 1080}, 2), passes},
        {"display no displays", DisplayList{}, passes},
        {"display zero width", displays({0, 0, 0, 1080}, 1), invalid("display frame")},
        {"display negative height", displays({0, 0, 10, -1}, 1), invalid("display frame")},
        {"display infinite x", displays({inf, 0, 10, 10}, 1), invalid("display frame")},
        {"display NaN y", displays({0, nan, 10, 10}, 1), invalid("display frame")},
        {"display zero scale", displays({0, 0, 10, 10}, 0), invalid("display frame")},
        {"display NaN scale", displays({0, 0, 10, 10}, nan), invalid("display frame")},
        {"aspect 0.05", mapping(Rect::unitSquare, 0.05), invalid("surfaceAspect")},
        {"aspect 20", mapping(Rect::unitSquare, 20), invalid("surfaceAspect")},
        {"aspect just inside", mapping(Rect::unitSquare, 19.999), passes},
        {"aspect NaN before region", mapping({nan, 0, 1, 1}, nan), nonFinite("surfaceAspect")},
        {"aspect infinite", mapping(Rect::unitSquare, inf), nonFinite("surfaceAspect")},
        {"region slack", mapping({0.5, 0, 0.50005, 1}), passes},
        {"region too wide", mapping({0.5, 0, 0.5002, 1}), invalid("region")},
        {"region too tall", mapping({0, 0.5, 1, 0.5002}), invalid("region")},
        {"region negative x", mapping({-0.01, 0, 0.5, 1}), invalid("region")},
        {"region zero height", mapping({0, 0, 1, 0}), invalid("region")},
        {"region NaN", mapping({0, 0, nan, 1}), invalid("region")},
        {"no samples", batchOf(std::vector<PointerSample>{}), invalid("sample count")},
        {"512 samples", batchOf(std::vector(512, sample())), passes},
        {"513 samples", batchOf(std::vector(513, sample())), invalid("sample count")},
        {"no optionals", batchOf(sample(std::nullopt, std::nullopt)), passes},
        {"x 1.5", batchOf(sample(1.5)), passes},
        {"x -0.5", batchOf(sample(-0.5)), passes},
        {"x 1.5000001", batchOf(sample(1.5000001)), invalid("x range")},
        {"y -0.6", batchOf(sample(0, -0.6)), invalid("y range")},
        {"finite before range", batchOf(sample(7, inf)), nonFinite("y")},
        {"first non-finite in key order", batchOf(everyNonFinite), nonFinite("y")},
        {"azimuth NaN", batchOf(with(sample(), &PointerSample::azimuth, nan)), nonFinite("azimuth")},
        {"altitude infinite", batchOf(with(sample(), &PointerSample::altitude, -inf)), nonFinite("altitude")},
        {"pressure NaN", batchOf(with(sample(), &PointerSample::pressure, nan)), nonFinite("pressure")},
        {"altitude unchecked range", batchOf(with(sample(), &PointerSample::altitude, -1e9)), passes},
        {"dx -10000", batchOf(with(sample(), &PointerSample::dx, -10000)), passes},
        {"dx 10000.5", batchOf(with(sample(), &PointerSample::dx, 10000.5)), invalid("dx range")},
        {"dy -10001", batchOf(with(sample(), &PointerSample::dy, -10001)), invalid("dy range")},
        {"pressure 1", batchOf(with(sample(), &PointerSample::pressure, 1)), passes},
        {"pressure 1.01", batchOf(with(sample(), &PointerSample::pressure, 1.01)), invalid("pressure range")},
        {"pressure negative", batchOf(with(sample(), &PointerSample::pressure, -0.01)), invalid("pressure range")},
        {"x range before dx", batchOf(with(sample(2), &PointerSample::dx, 1e6)), invalid("x range")},
        {"second sample range after clean first", batchOf({sample(), sample(0.5, 9)}), invalid("y range")},
        {"first sample range before second non-finite", batchOf({sample(9), sample(nan)}), invalid("x range")},
        {"clickCount 0", ButtonEvent{MouseButton::left, ButtonAction::down, 0}, invalid("clickCount")},
        {"clickCount 3", ButtonEvent{MouseButton::left, ButtonAction::down, 3}, passes},
        {"clickCount 4", ButtonEvent{MouseButton::left, ButtonAction::down, 4}, invalid("clickCount")},
        {"scroll at limits", ScrollEvent{10000, -10000, "points"}, passes},
        {"scroll NaN x", ScrollEvent{nan, inf, "points"}, nonFinite("deltaX")},
        {"scroll infinite y", ScrollEvent{0, -inf, "points"}, nonFinite("deltaY")},
        {"scroll too far", ScrollEvent{0, 10000.01, "points"}, invalid("scroll range")},
        {"ping", Ping{}, passes},
        {"unknown", UnknownMessage{"x"}, passes},
        {"session pause with empty reason", SessionPause{}, passes},
    };
    // Each row's name is printed on failure, so one bad row does not hide the rest.
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.message), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillsway
