/*
 * Covers parsing text in the 8-4-4-4-12 hex form in either case into a value that always prints in
 * upper case, refusing any other layout, and random identifiers that are version 4, differ from
 * each other and survive a round trip through text.
 */
#include "protocol/Uuid.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    const auto lower = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto upper = Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
}

TEST(Uuid, RefusesMalformedText) {
    // The refused cases are: empty, no hyphens, one digit short, one digit over, an underscore as
    // a separator, a non-hex digit, and braces around the text.
    for (const char* text : {"", "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4",
                             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4DD", "0A1B2C3D_4E5F-4A6B-8C7D-9E0F1A2B3C4D",
                             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C}"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
    const auto a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen),
    // which is where the version number sits.
    EXPECT_EQ(a.toString()[14], '4');
    // A round trip through toString and parse must give back the same value, so random output has
    // to be well formed.
    EXPECT_EQ(Uuid::parse(a.toString()), a);
}

} // namespace
} // namespace quillsway
