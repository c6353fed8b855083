/*
 * Tests the pieces keys are made from. HKDF-SHA256 is checked against RFC 5869's vectors. The
 * pairing key depends only on a code's normalised form. A fingerprint is three groups of four
 * upper-case hex digits from a digest of the whole key. Generated keys are fresh and 32 bytes
 * long. Identities carry upper-case ids.
 */
#include "pairing/DeviceKey.hpp"
#include "pairing/Hkdf.hpp"

#include <gtest/gtest.h>
#include <numeric>
#include <regex>

namespace quillsway {
namespace {

// Reads two hex digits per byte. An odd trailing digit is ignored.
Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Gives the bytes first through afterLast - 1. For example, range(0xf0, 0xfa) is ten bytes, 0xf0
// to 0xf9. An end of 0x100 works because only the start is narrowed to a byte.
Bytes range(int first, int afterLast) {
    Bytes bytes(static_cast<std::size_t>(afterLast - first));
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(first));
    return bytes;
}

TEST(Hkdf, MatchesTheRfc5869TestCases) {
    const struct {
        Bytes key, salt, info;
        std::string output;
    } cases[] = {
        {Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275"
         "600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const auto expected = fromHex(c.output);
        // The requested length is the expected output's length: 84 hex digits in the first case
        // ask for 42 bytes.
        EXPECT_EQ(Hkdf::sha256(c.key, c.salt, c.info, expected.size()), expected) << c.output;
    }
}

TEST(DeviceKey, PairingKeyIsFixedByTheNormalisedCode) {
    const auto code = *PairingCode::fromText("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    const auto typed = *PairingCode::fromText("0123-4567-89ab-cdef-ghjk-mnpq-rstv-wxyz");
    // Pins the two labels: a tablet derives the same bytes.
    EXPECT_EQ(DeviceKey::pairingKey(code), fromHex("32a1cde689146907756db30dcdc1eca7e04e2ee2fde3cdc0acc592200098f02a"));
    // The lower-case grouped form normalises to the same code, so it derives the same key.
    EXPECT_EQ(DeviceKey::pairingKey(typed), DeviceKey::pairingKey(code));

    const auto other = PairingCode::generate();
    EXPECT_EQ(DeviceKey::pairingKey(other).size(), DeviceKey::keyLength);
    EXPECT_NE(DeviceKey::pairingKey(other), DeviceKey::pairingKey(code));
}

TEST(DeviceKey, FingerprintIsThreeHexGroupsOfTheWholeKeysDigest) {
    // SHA-256 of the bytes 0…31 starts 630dcd2966c4.
    EXPECT_EQ(DeviceKey::fingerprint(range(0, 32)), "630D CD29 66C4");
    const std::regex shape("[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}");
    for (int i = 0; i < 20; ++i) {
        auto key = DeviceKey::generate();
        const auto fingerprint = DeviceKey::fingerprint(key);
        EXPECT_TRUE(std::regex_match(fingerprint, shape)) << fingerprint;
        // Flipping the lowest bit of the last byte must change the fingerprint, which shows the
        // digest covers the whole key.
        key.back() ^= 1;
        EXPECT_NE(DeviceKey::fingerprint(key), fingerprint);
    }
}

TEST(DeviceKey, GeneratedKeysAreFreshAndOfFullLength) {
    const auto a = DeviceKey::generate(), b = DeviceKey::generate();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(DeviceKey, IdentitiesAlwaysCarryTheUpperCaseIdentifier) {
    EXPECT_EQ(DeviceKey::pairingIdentity, "quillsway-pair-v1");
    const auto device = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(DeviceKey::deviceIdentity(device), "quillsway-dev-v1:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
}

} // namespace
} // namespace quillsway
