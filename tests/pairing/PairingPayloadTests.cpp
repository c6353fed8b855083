#include "pairing/PairingCode.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

// Dereferenced unchecked because the text is the 32 alphabet symbols in order, which fromText
// accepts.
const auto code = *PairingCode::fromText("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
const auto computerID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

TEST(PairingPayload, UrlHasTheFixedLayout) {
    // Parameters come in the order v, mac, port, code, with the UUID in upper case and the port in
    // plain decimal.
    EXPECT_EQ(code.payloadURL(computerID, 51234),
              "quillsway://pair?v=1&mac=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&port=51234"
              "&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ");
}

TEST(PairingPayload, RoundTripsThroughItsUrl) {
    // Zero and both ends of the 16-bit range check that the decimal port text round-trips without
    // loss.
    for (std::uint16_t port : {0, 1, 51234, 65535}) {
        const auto generated = PairingCode::generate();
        const auto payload = PairingCode::Payload::fromURL(generated.payloadURL(computerID, port));
        ASSERT_TRUE(payload) << port;
        // Payload equality covers code, computer ID and port together, so all three must survive
        // the URL.
        EXPECT_EQ(*payload, (PairingCode::Payload{generated, computerID, port}));
    }
}

TEST(PairingPayload, ParsesHandWrittenAndPartlyBrokenUrls) {
    const std::string computerText = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    // An empty computerID or port means no usable value: absent, malformed, out of range, or a
    // later duplicate after a broken first one. For example "%2B00443" decodes to "+00443" and
    // reads as 443, while "+", "-1", "65536" and "%00" give no port. Keys are case-sensitive, so
    // MAC and Port are ignored, as are an unknown v, extra keys and a fragment.
    const struct {
        std::string url;
        std::optional<Uuid> computerID;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"quillsway://pair?code=0123-4567-89ab-cdef-ghjk-mnpq-rstv-wxyz", std::nullopt, std::nullopt},
        {"quillsway://pair?code=0123%204567%2089AB%20CDEF%20GHJK%20MNPQ%20RSTV%20WXYZ", std::nullopt, std::nullopt},
        {"quillsway://pair?code=%30123456789ABCDEFGHJKMNPQRSTVWXYZ#fragment", std::nullopt, std::nullopt},
        {"quillsway://pair?mac=not-a-uuid&port=70000&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt,
         std::nullopt},
        {"quillsway://pair?mac=" + computerText + "&mac=garbage&port=80&port=x&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
         computerID, 80},
        {"quillsway://pair?mac=garbage&mac=" + computerText + "&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt,
         std::nullopt},
        {"quillsway://"
         "pair?mac=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d&port=%2B00443&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
         computerID, 443},
        {"quillsway://pair?v=7&MAC=" + computerText + "&Port=1&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ&extra",
         std::nullopt, std::nullopt},
        {"quillsway://pair?mac&port=&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ&code=broken", std::nullopt, std::nullopt},
        {"quillsway://pair?port=+&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt, std::nullopt},
        {"quillsway://pair?port=-1&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt, std::nullopt},
        {"quillsway://pair?port=65536&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt, std::nullopt},
        {"quillsway://pair?port=%00&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::nullopt, std::nullopt},
    };
    // Each URL must parse, and its code must equal the fixed code, however it was spelled.
    for (const auto& c : cases) {
        const auto payload = PairingCode::Payload::fromURL(c.url);
        ASSERT_TRUE(payload) << c.url;
        EXPECT_EQ(*payload, (PairingCode::Payload{code, c.computerID, c.port})) << c.url;
    }
}

// Scheme and host are compared exactly, and "quillsway:" without slashes is refused. A code that
// is missing, empty, misnamed, short, or broken in its first occurrence rejects the URL, as do
// decoded bytes that end up inside the code, and a code written after "#" instead of "?".
TEST(PairingPayload, RejectsUrlsThatAreNotPairingPayloads) {
    const std::string cases[] = {
        "",
        "not a url",
        "Quillsway://pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "quillsway://Pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "https://pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "quillsway://pairing?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "quillsway:pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "quillsway://pair",
        "quillsway://pair?",
        "quillsway://pair?v=1&mac=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&port=1",
        "quillsway://pair?code",
        "quillsway://pair?code=",
        "quillsway://pair?Code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        "quillsway://pair?code=0123456789ABCDEFGHJKMNPQRSTVWXY",
        "quillsway://pair?code=broken&code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
        // An encoded NUL is a character of the value, not its end.
        "quillsway://pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ%00",
        "quillsway://pair?code=0123456789ABCDEFGHJKMNPQRSTVWXYZ%FF",
        "quillsway://pair#code=0123456789ABCDEFGHJKMNPQRSTVWXYZ",
    };
    // Rejection must come back as an empty optional rather than an exception, for every case.
    for (const auto& url : cases) EXPECT_FALSE(PairingCode::Payload::fromURL(url)) << url;
}

} // namespace
} // namespace quillsway
