/*
 * Checks edidProductName against base blocks built by edidBlock. A name is expected from the first
 * non-blank 0xFC descriptor, cut at a line feed or at 13 bytes, trimmed of spaces and stripped of
 * non-printable bytes. No name is expected from a block shorter than 128 bytes, one with a bad
 * header, or one with a timing descriptor.
 */
#include "x11/Edid.hpp"

#include "EdidBlock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillsway {
namespace {

using test::edidBlock;

TEST(Edid, TheProductNameComesFromItsDescriptorOnly) {
    auto namedThenTruncated = edidBlock({{0xFC, "Desk 27\n"}});
    namedThenTruncated.resize(127);
    auto badHeader = edidBlock({{0xFC, "Desk 27\n"}});
    badHeader[1] = 0;
    // Bytes a timing descriptor could hold where a display descriptor keeps its tag.
    auto timingLikeName = edidBlock({{0, ""}});
    timingLikeName[54 + 3] = 0xFC;
    timingLikeName[54 + 5] = 'X';

    const struct {
        const char* name;
        std::vector<std::uint8_t> edid;
        std::optional<std::string> expected;
    } cases[] = {
        {"name ended by a line feed, padded", edidBlock({{0xFC, "Desk 27\n     "}}), "Desk 27"},
        {"thirteen characters, no line feed", edidBlock({{0xFC, "ABCDEFGHIJKLM"}}), "ABCDEFGHIJKLM"},
        {"after a timing and a serial number", edidBlock({{0, ""}, {0xFF, "SN123\n"}, {0xFC, "Wide\n"}}), "Wide"},
        {"the first of two names", edidBlock({{0xFC, "One\n"}, {0xFC, "Two\n"}}), "One"},
        {"spaces around it", edidBlock({{0xFC, "  Desk  \n"}}), "Desk"},
        {"bytes that are not printable ASCII", edidBlock({{0xFC, "D\x01\xE9sk\n"}}), "Dsk"},
        {"a blank name gives way to the next", edidBlock({{0xFC, "   \n"}, {0xFC, "Real\n"}}), "Real"},
        {"only a serial number", edidBlock({{0xFF, "SN123\n"}}), std::nullopt},
        {"a timing whose bytes look like a name", timingLikeName, std::nullopt},
        {"shorter than a base block", namedThenTruncated, std::nullopt},
        {"not an EDID header", badHeader, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edidProductName(c.edid), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillsway
