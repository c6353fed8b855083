/*
 * These tests pin each Message alternative to its wire type string, its input and discrete flags,
 * and its position in the Payload variant. They also check that equality needs the same
 * alternative with an equal payload. The protocol enums must round-trip through exact,
 * case-sensitive raw names, and Rect and Point must report whether they are finite and hash
 * consistently.
 */
#include "protocol/Message.hpp"
#include "protocol/Point.hpp"
#include "protocol/Rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace quillsway {
namespace {

// Each row gives the wire type and the two flags one Message is expected to report.
struct KindCase {
    Message message;
    std::string_view wireType;
    bool isInput;
    bool isDiscrete;
};

TEST(Message, WireTypeInputAndDiscreteByKind) {
    // Rows follow the Payload variant order, since row i must have kind() equal to i. pointerBatch
    // is the only input that is not discrete, and ping and pong are neither. UnknownMessage keeps
    // the type string it was given, so "Ping" stays distinct from the ping kind.
    const std::vector<KindCase> cases{
        {Hello{}, "hello", false, true},
        {PairRequest{}, "pairRequest", false, true},
        {PairConfirm{}, "pairConfirm", false, true},
        {PairReject{}, "pairReject", false, true},
        {Capabilities{}, "capabilities", false, true},
        {DisplayList{}, "displayList", false, true},
        {MappingConfig{}, "mappingConfig", false, true},
        {MappingAck{}, "mappingAck", false, true},
        {SessionStart{}, "sessionStart", false, true},
        {SessionPause{}, "sessionPause", false, true},
        {SessionStop{}, "sessionStop", false, true},
        {PointerBatch{}, "pointerBatch", true, false},
        {ButtonEvent{}, "button", true, true},
        {ScrollEvent{}, "scroll", true, true},
        {ModifierEvent{}, "modifier", true, true},
        {ReleaseAll{}, "releaseAll", false, true},
        {Ping{}, "ping", false, false},
        {Pong{}, "pong", false, false},
        {ErrorMessage{}, "error", false, true},
        {UnknownMessage{"Ping"}, "Ping", false, true},
    };
    // Comparing with variant_size makes this test fail when an alternative is added without a row.
    ASSERT_EQ(cases.size(), std::variant_size_v<Message::Payload>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.wireType));
        EXPECT_EQ(static_cast<std::size_t>(c.message.kind()), i);
        EXPECT_EQ(c.message.wireType(), c.wireType);
        EXPECT_EQ(c.message.isInput(), c.isInput);
        EXPECT_EQ(c.message.isDiscrete(), c.isDiscrete);
    }
}

TEST(Message, EqualWhenSameCaseWithEqualPayload) {
    EXPECT_EQ(Message(Ping{7}), Message(Ping{7}));
    EXPECT_NE(Message(Ping{7}), Message(Ping{8}));
    // Ping{7} and Pong{7} carry equal values but are different alternatives, so they compare
    // unequal.
    EXPECT_NE(Message(Ping{7}), Message(Pong{7}));
    EXPECT_NE(Message(SessionStart{}), Message(ReleaseAll{}));
    EXPECT_EQ(Message(UnknownMessage{"x"}), Message(UnknownMessage{"x"}));
    EXPECT_NE(Message(UnknownMessage{"x"}), Message(UnknownMessage{"X"}));
}

TEST(ProtocolEnums, RawValuesAreExactCaseNames) {
    EXPECT_EQ(rawValue(ContactPhase::cancelled), "cancelled");
    EXPECT_EQ(fromRawValue<ContactPhase>("hover"), ContactPhase::hover);
    // Matching is exact, so "Hover" and the empty string give nullopt.
    EXPECT_EQ(fromRawValue<ContactPhase>("Hover"), std::nullopt);
    EXPECT_EQ(fromRawValue<MouseButton>("back"), std::nullopt);
    EXPECT_EQ(fromRawValue<ModifierKey>("option"), ModifierKey::option);
    EXPECT_EQ(fromRawValue<PointerMode>(""), std::nullopt);
    // Every PointerMode must survive rawValue followed by fromRawValue.
    for (auto mode : allCases<PointerMode>()) EXPECT_EQ(fromRawValue<PointerMode>(rawValue(mode)), mode);
    EXPECT_EQ(allCases<AspectMode>(), (std::array{AspectMode::fit, AspectMode::stretch}));
    EXPECT_EQ(allCases<ModifierKey>().size(), 4u);
    EXPECT_EQ(allCases<ModifierKey>().back(), ModifierKey::control);
    // MouseButton is hashable, and the duplicate left collapses to one entry.
    const std::unordered_set<MouseButton> held{MouseButton::left, MouseButton::left, MouseButton::middle};
    EXPECT_EQ(held.size(), 2u);
}

TEST(Geometry, FinitenessAndUnitSquare) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Rect::unitSquare, (Rect{0, 0, 1, 1}));
    EXPECT_TRUE(Rect::unitSquare.isFinite());
    // One infinite or NaN field is enough to make a Rect not finite, while 1e300 still counts as
    // finite.
    for (const Rect& rect : {Rect{inf, 0, 1, 1}, Rect{0, -inf, 1, 1}, Rect{0, 0, nan, 1}, Rect{0, 0, 1, nan}}) {
        EXPECT_FALSE(rect.isFinite());
    }
    EXPECT_TRUE((Point{-3, 1e300}.isFinite()));
    EXPECT_FALSE((Point{0, nan}.isFinite()));
    // Equal values hash alike, including the two zeros.
    EXPECT_EQ(std::hash<Rect>{}(Rect{0.0, 1, 2, 3}), std::hash<Rect>{}(Rect{-0.0, 1, 2, 3}));
    // Two equal points collapse to one, and {2, 1} stays separate from {1, 2}.
    const std::unordered_set<Point> points{{1, 2}, {1, 2}, {2, 1}};
    EXPECT_EQ(points.size(), 2u);
}

} // namespace
} // namespace quillsway
