#include "pairing/PairingCode.hpp"

#include <gtest/gtest.h>
#include <set>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace quillsway {
namespace {

const std::string code32 = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string utf8(char32_t c) {
    std::string text;
    if (c < 0x80) {
        text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return text;
}

// ICU's full (context-free, root locale) upper case of one character, as ASCII text;
// absent when any character of it is not ASCII.
std::optional<std::string> icuAsciiUpper(char32_t c) {
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(upper, 8, source, sourceLength, "", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << std::hex << static_cast<std::uint32_t>(c);
    std::string text;
    for (int32_t i = 0; i < length; ++i) {
        if (upper[i] >= 0x80) return std::nullopt;
        text.push_back(static_cast<char>(upper[i]));
    }
    return text;
}

TEST(PairingCode, NormalisesCaseSeparatorsAndLookAlikes) {
    const struct {
        std::string typed;
        std::string normalized;
    } cases[] = {
        {"0123-4567 89ab-cdef ghjk mnpq-rstv-wxyz", code32},
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ", code32},
        {"  0123456789ABCDEFGHJKMNPQRSTVWXYZ--", code32},
        {"OIL0000000000000000000000000000U", "0110000000000000000000000000000V"},
        {"oil0000000000000000000000000000u", "0110000000000000000000000000000V"},
        // Characters whose upper case is made of ASCII letters count as those letters.
        {"\u00DF\u0131\u017F\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06"
         "000000000000",
         "SS1SFFF1F1FF1FF1STST"
         "000000000000"},
    };
    for (const auto& c : cases) {
        const auto code = PairingCode::fromText(c.typed);
        ASSERT_TRUE(code) << c.typed;
        EXPECT_EQ(code->normalized(), c.normalized) << c.typed;
    }
}

TEST(PairingCode, RejectsWrongLengthsAndForeignCharacters) {
    const std::string cases[] = {
        "",
        " - -- ",
        code32.substr(1),
        code32 + "0",
        code32 + "_",
        code32 + ".",
        code32 + "\t",
        code32 + "\n",
        std::string(code32) + '\0',
        "\u00C9" + code32.substr(1),  // accented letter
        "E\u0301" + code32.substr(1), // letter with a combining accent
        code32.substr(1) + "O\u0308", // O with a combining diaeresis
        "\uFF21" + code32.substr(1),  // full-width A
        "\u212A" + code32.substr(1),  // Kelvin sign, already upper case
    };
    for (const auto& text : cases) EXPECT_FALSE(PairingCode::fromText(text)) << text;
}

TEST(PairingCode, RejectsMalformedUtf8) {
    const std::string cases[] = {
        "\x80",             // stray continuation byte
        "\xC3",             // truncated two-byte sequence
        "\xE2\x82",         // truncated three-byte sequence
        "\xC1\x81",         // overlong "A"
        "\xE0\x81\x81",     // overlong "A"
        "\xF0\x80\x81\x81", // overlong "A"
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xFF",
    };
    // Whether a broken decoder would skip the bytes or read them as "A", one of the two
    // paddings would then make a valid code.
    for (const auto& bytes : cases) {
        EXPECT_FALSE(PairingCode::fromText(bytes + code32)) << testing::PrintToString(bytes);
        EXPECT_FALSE(PairingCode::fromText(bytes + code32.substr(1))) << testing::PrintToString(bytes);
    }
}

// The case table must agree with Unicode's full upper-casing for every character:
// those whose upper case is ASCII behave as that ASCII text, all others reject.
TEST(PairingCode, UpperCasingAgreesWithUnicodeForEveryCharacter) {
    std::vector<std::uint32_t> disagreements;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const auto upper = icuAsciiUpper(c);
        const auto character = utf8(c);
        // A wrong entry could yield none to three symbols; one padding then fits.
        for (std::size_t padding = 29; padding <= 32; ++padding) {
            const std::string rest(padding, '7');
            const auto got = PairingCode::fromText(character + rest);
            const auto expected = upper ? PairingCode::fromText(*upper + rest) : std::nullopt;
            if (got != expected) {
                disagreements.push_back(static_cast<std::uint32_t>(c));
                break;
            }
        }
    }
    EXPECT_TRUE(disagreements.empty()) << testing::PrintToString(disagreements);
}

TEST(PairingCode, GeneratedCodesAreValidDistinctAndUseTheWholeAlphabet) {
    std::set<std::string> codes;
    std::set<char> symbols;
    for (int i = 0; i < 200; ++i) {
        const auto code = PairingCode::generate();
        ASSERT_EQ(code.normalized().size(), PairingCode::length);
        EXPECT_EQ(PairingCode::fromText(code.normalized()), code);
        codes.insert(code.normalized());
        symbols.insert(code.normalized().begin(), code.normalized().end());
    }
    EXPECT_EQ(codes.size(), 200u);
    EXPECT_EQ(symbols.size(), PairingCode::alphabet.size());
}

TEST(PairingCode, GroupedFormHasEightGroupsAndParsesBack) {
    for (int i = 0; i < 20; ++i) {
        const auto code = PairingCode::generate();
        const auto grouped = code.grouped();
        ASSERT_EQ(grouped.size(), 39u);
        for (std::size_t position = 1; position <= 39; ++position) {
            EXPECT_EQ(grouped[position - 1] == '-', position % 5 == 0) << grouped;
        }
        EXPECT_EQ(PairingCode::fromText(grouped), code);
    }
    EXPECT_EQ(PairingCode::fromText(code32)->grouped(), "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ");
}

} // namespace
} // namespace quillsway
