/*
 * Tests two rules of DiscoveredService. The first parses the protocol major version from text. The
 * second makes equality and hashing depend only on the name and the computer id, so endpoints and
 * the trailing field are ignored.
 */
#include "transport/DiscoveredService.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

TEST(DiscoveredService, ProtocolMajorIsASignedDecimalOrAbsent) {
    // Accepted text is an optional single sign followed by decimal digits, across the full int64
    // range. Rejected text includes empty text, a lone sign, spaces, doubled signs, fractions,
    // hex, and any value one past INT64_MAX or longer.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1", 1},
        {"2", 2},
        {"+1", 1},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"x", std::nullopt},
        {"1x", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"1.0", std::nullopt},
        {"0x1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {std::string(300, '9'), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DiscoveredService::parseProtocolMajor(text), expected) << '"' << text << '"';
    }
}

TEST(DiscoveredService, IdentityIsNameAndMacIdOnly) {
    const auto id = Uuid::random();
    // The two services differ in their endpoint's numeric fields and in the last field, yet they
    // must compare and hash equal; id() returns just the name.
    const DiscoveredService onLoopback{
        "Office", {Endpoint::Service{"Office", "_quillsway._tcp", "local", 1, 0}}, id, 1};
    const DiscoveredService elsewhere{"Office", {Endpoint::Service{"Office", "_quillsway._tcp", "local", 2, 1}}, id, 2};
    EXPECT_EQ(onLoopback, elsewhere);
    EXPECT_EQ(std::hash<DiscoveredService>{}(onLoopback), std::hash<DiscoveredService>{}(elsewhere));
    EXPECT_EQ(onLoopback.id(), "Office");

    auto otherComputer = onLoopback;
    otherComputer.computerID = Uuid::random();
    EXPECT_NE(onLoopback, otherComputer);
    // A missing computer id counts as different from a present one.
    auto noMac = onLoopback;
    noMac.computerID.reset();
    EXPECT_NE(onLoopback, noMac);
    auto otherName = onLoopback;
    otherName.name = "Kitchen";
    EXPECT_NE(onLoopback, otherName);
}

} // namespace
} // namespace quillsway
