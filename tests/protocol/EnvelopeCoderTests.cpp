/*
 * Tests EnvelopeCoder, which turns an Envelope (protocol major and minor, an optional session ID,
 * a sequence, a sender timestamp and one Message) into compact JSON bytes and back, together with
 * its Base64 helper. Round trips cover every message kind, and exact-text cases fix the key order
 * and which absent fields produce no key. Decode tables list what must be accepted and what must
 * be refused with ProtocolError::invalidJSON or unsupportedMajorVersion. They cover repeated keys,
 * number edge cases, surrogate escapes, very deep nesting and strict Base64.
 */
#include "protocol/Base64.hpp"
#include "protocol/EnvelopeCoder.hpp"
#include "protocol/ThrownBy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quillsway {
namespace {

constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
// Dereferenced without a check because the literal is well formed; the exact-text test expects the
// encoder to write it back in this uppercase form.
const Uuid session = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

Envelope envelopeOf(Message message, std::optional<Uuid> sessionID = session) {
    // Sequence 12 and timestamp 99 let the exact-text tests predict the header; major and minor
    // keep their defaults, which the expected text shows as 1 and 0.
    return Envelope{.sessionID = sessionID, .sequence = 12, .senderMonotonicNs = 99, .message = std::move(message)};
}

std::string encodedText(const Envelope& envelope) {
    const Bytes bytes = EnvelopeCoder::encode(envelope);
    return std::string(bytes.begin(), bytes.end());
}

Envelope decodeText(std::string_view json) {
    // Views the text's characters as bytes without copying, so json must stay alive for the whole
    // decode.
    return EnvelopeCoder::decode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A header that decodes, in front of the given type and payload.
std::string withHeader(std::string_view typeAndPayload) {
    // Supplies every required header key except type and payload, with sequence 1, timestamp 5 and
    // no sessionID; the trailing comma lets the caller's keys continue the object, and the closing
    // brace is appended.
    return R"({"protocolMajor":1,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,)" + std::string(typeAndPayload) +
           "}";
}

PointerSample fullSample(std::uint32_t contact) {
    // Fills every optional field with negative, tiny and fractional values, and the timestamp with
    // the largest uint64, so a round trip checks each number path.
    return {contact, ContactKind::pencil, ContactPhase::moved, 0.25, 0.75, -3.5, 1e-9, 1.0, 0.5, -3.14159, maxU64};
}

Bytes keyBytes() {
    Bytes key(32);
    // Gives all 32 bytes different values, since 37 is odd: i=0 gives 255, i=1 gives 292 mod 256 =
    // 36, i=2 gives 329 mod 256 = 73.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 255);
    return key;
}

TEST(EnvelopeCoder, EveryKindSurvivesWritingAndReading) {
    const Capabilities full{CaptureCapabilities{true, false, true, false}, InjectionCapabilities{true, "none", 2},
                            TransportCapabilities{65536, 8, 1000, 3000}};
    // One or more of each kind, with empty strings and byte arrays, non-ASCII text, quote,
    // backslash and newline escapes, 32-bit maxima, negative and fractional rectangles, negative
    // zero, and an unknown type name that must come back as UnknownMessage.
    const std::vector<Message> messages{
        Hello{"1.2/3", Uuid::random(), "Ann’s tablet ✎", "linux", full},
        Hello{"", Uuid::random(), "x", "iPadOS", Capabilities{std::nullopt, std::nullopt, {1, 2, 3, 4}}},
        PairRequest{Uuid::random(), "Tab \"quoted\" \\ back\nline"},
        PairConfirm{Uuid::random(), "desk", keyBytes()},
        PairConfirm{Uuid::random(), "", Bytes{}},
        PairReject{"declined"},
        full,
        DisplayList{{DisplayInfo{4294967295u, "Left", {-1920, 0, 1920, 1080}, 2, true},
                     DisplayInfo{7, "", {0.5, -0.25, 1e-3, 1e300}, 1.5, false}},
                    3},
        DisplayList{{}, 0},
        MappingConfig{1, PointerMode::absolute, 9, {0.1, 0.2, 0.3, 0.4}, AspectMode::stretch, 4.0 / 3.0},
        MappingAck{4294967295u, false, "no such display"},
        MappingAck{2, true, std::nullopt},
        SessionStart{},
        SessionPause{"user"},
        SessionStop{""},
        PointerBatch{5,
                     {fullSample(1),
                      PointerSample{.contactID = 2, .kind = ContactKind::finger, .phase = ContactPhase::hover},
                      fullSample(0)}},
        ButtonEvent{MouseButton::middle, ButtonAction::up, -4},
        ScrollEvent{-0.0, 12345.678, "points"},
        ModifierEvent{ModifierKey::control, ButtonAction::down},
        ReleaseAll{},
        Ping{maxU64},
        Pong{0},
        ErrorMessage{"sequence", "sequenceOutOfOrder(expectedGreaterThan: 5, got: 3)"},
        UnknownMessage{"stylusHaptics"},
    };
    for (const auto& message : messages) {
        for (const auto& sessionID : {std::optional<Uuid>(session), std::optional<Uuid>()}) {
            // Extreme header values: minor -3, sequence at the uint64 maximum and the timestamp
            // one below it; each message is tried with and without a session ID.
            const Envelope envelope{1, -3, sessionID, maxU64, maxU64 - 1, message};
            SCOPED_TRACE(encodedText(envelope));
            EXPECT_EQ(EnvelopeCoder::decode(EnvelopeCoder::encode(envelope)), envelope);
        }
    }
}

TEST(EnvelopeCoder, WritesCompactJsonInKeyOrder) {
    // No whitespace, keys in a fixed order with type before payload, and, as the second case
    // shows, an absent session ID writes no key rather than null.
    EXPECT_EQ(encodedText(envelopeOf(Ping{7})),
              R"({"protocolMajor":1,"protocolMinor":0,"sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
              R"("sequence":12,"senderMonotonicNs":99,"type":"ping","payload":{"nonce":7}})");
    EXPECT_EQ(encodedText(envelopeOf(Pong{maxU64}, std::nullopt)),
              R"({"protocolMajor":1,"protocolMinor":0,"sequence":12,"senderMonotonicNs":99,"type":"pong",)"
              R"("payload":{"nonce":18446744073709551615}})");
}

TEST(EnvelopeCoder, AbsentOptionalsAndEmptyRecordsWriteNoKeys) {
    struct Case {
        Message message;
        std::string payload;
    };
    const std::vector<Case> cases{
        {PointerBatch{1, {PointerSample{3, ContactKind::finger, ContactPhase::began, {}, {}, {}, {}, {}, {}, {}, 42}}},
         R"({"mappingVersion":1,"samples":[{"contactID":3,"kind":"finger","phase":"began","tNs":42}]})"},
        {MappingAck{2, true, std::nullopt}, R"({"mappingVersion":2,"accepted":true})"},
        {Capabilities{std::nullopt, std::nullopt, {65536, 8, 1000, 3000}},
         R"({"transport":{"maxFrameBytes":65536,"batchIntervalMs":8,"heartbeatIntervalMs":1000,"watchdogTimeoutMs":3000}})"},
        {SessionStart{}, "{}"},
        {ReleaseAll{}, "{}"},
        {UnknownMessage{"future"}, "{}"},
        {ErrorMessage{"busy", "a/b"}, R"({"code":"busy","message":"a/b"})"},
        {PairConfirm{session, "x", keyBytes()},
         R"({"macDeviceID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","macName":"x","deviceKey":")" +
             Base64::encode(keyBytes()) + R"("})"},
    };
    for (const auto& c : cases) {
        // Only the tail from the type key onward is compared, because the header is checked by the
        // exact-text test.
        const std::string text = encodedText(envelopeOf(c.message, std::nullopt));
        const std::string expectedTail =
            R"("type":")" + std::string(c.message.wireType()) + R"(","payload":)" + c.payload + "}";
        ASSERT_GE(text.size(), expectedTail.size());
        EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
    }
    // 32 bytes are ten full 3-byte groups plus 2 bytes, so they encode as 40 + 4 = 44 characters
    // with one '=' at the end.
    const std::string key = Base64::encode(keyBytes());
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.find('='), 43u);
}

TEST(EnvelopeCoder, NonFiniteNumbersCannotBeWritten) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    PointerSample sample = fullSample(1);
    sample.x = nan;
    // NaN and infinity of either sign have no JSON form; each case places one in a different
    // message kind, and encoding must throw EncodingError.
    for (const Message& message : std::vector<Message>{PointerBatch{1, {sample}}, ScrollEvent{inf, 0, "points"},
                                                       MappingConfig{1, PointerMode::absolute, 1, {0, 0, 1, -inf}}}) {
        EXPECT_THROW(EnvelopeCoder::encode(envelopeOf(message)), EnvelopeCoder::EncodingError);
    }
    // A lone multi-byte lead byte is incomplete UTF-8, so strings are checked when encoding as
    // well as when decoding.
    EXPECT_THROW(EnvelopeCoder::encode(envelopeOf(SessionPause{"\xC3"})), EnvelopeCoder::EncodingError);
}

TEST(EnvelopeCoder, ReadsWhatTheRulesAllow) {
    struct Case {
        std::string json;
        Envelope expected;
    };
    // x is absent and y is 0.5; the pointerBatch case below sends "x":null, so a null optional
    // reads as absent.
    PointerSample bare{3, ContactKind::finger, ContactPhase::ended, {}, 0.5, {}, {}, {}, {}, {}, 1};
    const Envelope ping{1, 0, std::nullopt, 1, 5, Ping{7}};
    // Accepted: a null sessionID, keys in any order, unknown keys and extra payload fields,
    // surrounding whitespace, any minor version, a lowercase UUID, unknown or differently cased
    // types read as UnknownMessage with any payload, escaped surrogate pairs and NUL, a non-object
    // or null payload for kinds without fields, and integers at the edges of their ranges. The
    // nonce 2^53 + 1 must come back exactly, so it cannot pass through a double.
    const std::vector<Case> cases{
        {withHeader(R"("sessionID":null,"type":"ping","payload":{"nonce":7})"), ping},
        {R"({"payload":{"nonce":7,"extra":[1,{"a":null}]},"type":"ping","senderMonotonicNs":5,"sequence":1,)"
         R"("protocolMinor":0,"protocolMajor":1,"unknownKey":"x"})",
         ping},
        {R"( {"protocolMajor":1,"protocolMinor":7,"sequence":1,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":7}} )",
         Envelope{1, 7, std::nullopt, 1, 5, Ping{7}}},
        {withHeader(R"("sessionID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","type":"ping","payload":{"nonce":7})"),
         Envelope{1, 0, session, 1, 5, Ping{7}}},
        {withHeader(R"("type":"Ping")"), Envelope{1, 0, std::nullopt, 1, 5, UnknownMessage{"Ping"}}},
        {withHeader(R"("type":"x/y","payload":[[[[]]]])"), Envelope{1, 0, std::nullopt, 1, 5, UnknownMessage{"x/y"}}},
        {withHeader(R"("type":"releaseAll","payload":{})"), Envelope{1, 0, std::nullopt, 1, 5, ReleaseAll{}}},
        {withHeader(R"("type":"pairReject","payload":{"reason":"\uD83D\uDE00\u0000"})"),
         Envelope{1, 0, std::nullopt, 1, 5, PairReject{std::string("\xF0\x9F\x98\x80\0", 5)}}},
        {withHeader(R"("type":"releaseAll","payload":[1])"), Envelope{1, 0, std::nullopt, 1, 5, ReleaseAll{}}},
        {withHeader(R"("type":"releaseAll","payload":3)"), Envelope{1, 0, std::nullopt, 1, 5, ReleaseAll{}}},
        {withHeader(R"("type":"sessionStart","payload":null)"), Envelope{1, 0, std::nullopt, 1, 5, SessionStart{}}},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":4294967295,"samples":[)"
                    R"({"contactID":3,"kind":"finger","phase":"ended","x":null,"y":0.5,"tNs":1}]})"),
         Envelope{1, 0, std::nullopt, 1, 5, PointerBatch{4294967295u, {bare}}}},
        {withHeader(R"("type":"scroll","payload":{"deltaX":3,"deltaY":-18446744073709551615,"unit":"\/"})"),
         Envelope{1, 0, std::nullopt, 1, 5, ScrollEvent{3, -18446744073709551615.0, "/"}}},
        {R"({"protocolMajor":1,"protocolMinor":-9223372036854775808,"sequence":18446744073709551615,)"
         R"("senderMonotonicNs":0,"type":"pong","payload":{"nonce":9007199254740993}})",
         Envelope{1, std::numeric_limits<std::int64_t>::min(), std::nullopt, maxU64, 0, Pong{9007199254740993u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeText(c.json), c.expected);
    }
}

TEST(EnvelopeCoder, RefusesWhatTheRulesDoNotAllow) {
    const ProtocolError invalid = ProtocolError::invalidJSON();
    struct Case {
        std::string json;
        ProtocolError error;
    };
    const std::string sample = R"({"contactID":3,"kind":"finger","phase":"moved","tNs":1)";
    // A major version other than 1 reports unsupportedMajorVersion even when the type is unknown
    // and the payload is missing, but a missing sequence turns major 2 into invalidJSON.
    // Everything else below is invalidJSON: numbers written as 1.0, 1e0, 01, NaN, Infinity or
    // outside their range, values of the wrong type, missing fields, enum values of the wrong
    // case, malformed UUIDs, invalid UTF-8 and lone surrogates, text or NUL after the object, tops
    // that are not objects, and unbalanced deep nesting.
    const std::vector<Case> cases{
        {R"({"protocolMajor":2,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,"type":"ping","payload":[]})",
         ProtocolError::unsupportedMajorVersion(2)},
        {R"({"protocolMajor":-1,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,"type":"nope"})",
         ProtocolError::unsupportedMajorVersion(-1)},
        {R"({"protocolMajor":2,"protocolMinor":0,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}})", invalid},
        {R"({"protocolMajor":1.0,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}})",
         invalid},
        {R"({"protocolMajor":1,"protocolMinor":0,"sequence":-1,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}})",
         invalid},
        {R"({"protocolMajor":1,"protocolMinor":0,"sequence":18446744073709551616,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}})",
         invalid},
        {R"({"protocolMajor":1,"protocolMinor":0,"sequence":1,"senderMonotonicNs":null,"type":"ping","payload":{"nonce":1}})",
         invalid},
        {withHeader(R"("payload":{"nonce":1})"), invalid},
        {withHeader(R"("type":7,"payload":{"nonce":1})"), invalid},
        {withHeader(R"("type":"ping")"), invalid},
        {withHeader(R"("type":"ping","payload":[])"), invalid},
        {withHeader(R"("type":"ping","payload":{"nonce":null})"), invalid},
        {withHeader(R"("type":"ping","payload":{"nonce":1.5})"), invalid},
        {withHeader(R"("type":"releaseAll")"), invalid},
        {withHeader(R"("sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4","type":"ping","payload":{"nonce":1})"),
         invalid},
        {withHeader(R"("sessionID":"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C}","type":"ping","payload":{"nonce":1})"),
         invalid},
        {withHeader(R"("sessionID":7,"type":"ping","payload":{"nonce":1})"), invalid},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":1,"samples":[)" + sample +
                    R"(,"phase":"Moved"}]})"),
         invalid},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":-1,"samples":[)" + sample + "}]}"), invalid},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":4294967296,"samples":[)" + sample + "}]}"),
         invalid},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":1,"samples":[)" + sample + R"(,"x":"1"}]})"),
         invalid},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":1,"samples":{}})"), invalid},
        {withHeader(R"("type":"button","payload":{"button":"back","action":"down","clickCount":1})"), invalid},
        {withHeader(R"("type":"button","payload":{"button":"left","action":"down","clickCount":1.5})"), invalid},
        {withHeader(R"("type":"button","payload":{"button":"left","action":"down"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":NaN,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":1e400,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":Infinity,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"pairReject","payload":{"reason":"\xC3\x28"})"), invalid},
        {withHeader(R"("type":"pairReject","payload":{"reason":"\uDEDD"})"), invalid},
        {withHeader(R"("type":"pairReject","payload":{"reason":"\uD83Dx"})"), invalid},
        {withHeader(R"("type":"\uDC00x")"), invalid},
        {R"({"protocolMajor":1,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}} x)",
         invalid},
        {std::string(
             R"({"protocolMajor":1,"protocolMinor":0,"sequence":1,"senderMonotonicNs":5,"type":"ping","payload":{"nonce":1}})") +
             std::string("\0x", 2),
         invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":1.8e308,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":-1e309,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":01,"deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"scroll","payload":{"deltaX":"1","deltaY":0,"unit":"points"})"), invalid},
        {withHeader(R"("type":"button","payload":{"button":"left","action":"down","clickCount":1e0})"), invalid},
        {withHeader(R"("type":"button","payload":{"button":"left","action":"down","clickCount":-9223372036854775809})"),
         invalid},
        {"", invalid},
        {"[]", invalid},
        {"null", invalid},
        {std::string(60000, '['), invalid},
        {std::string(60000, '{'), invalid},
        {withHeader(R"("type":"x","payload":)" + std::string(60000, '[') + std::string(59999, ']') + "}"), invalid},
    };
    for (const auto& c : cases) {
        // Some cases are 60000 characters long, so the trace keeps only the first 200.
        SCOPED_TRACE(c.json.substr(0, 200));
        EXPECT_EQ(thrownBy([&] { decodeText(c.json); }), c.error);
    }
}

TEST(EnvelopeCoder, EveryOccurrenceOfARepeatedKeyIsCheckedAndTheLastWins) {
    const std::string sample = R"({"contactID":3,"kind":"finger","phase":"moved","tNs":1)";
    const auto header = [](std::uint64_t sequence) { return Envelope{1, 0, std::nullopt, sequence, 5, Ping{7}}; };
    struct Case {
        std::string json;
        std::optional<Envelope> expected; // none: refused as invalid JSON
    };
    // The last occurrence of a key wins, but an earlier scalar value of the wrong type, or a later
    // null where null is not allowed, still fails the whole envelope. An earlier ping payload that
    // would fail on its own (an array) is simply replaced, and x given 0.5 and then null ends up
    // absent.
    const std::vector<Case> cases{
        {withHeader(R"("sequence":9,"type":"ping","payload":{"nonce":7})"), header(9)},
        {withHeader(R"("type":"pong","type":"ping","payload":{"nonce":7})"), header(1)},
        {withHeader(R"("type":"ping","payload":[],"payload":{"nonce":7})"), header(1)},
        {withHeader(R"("type":"ping","payload":{"nonce":1,"nonce":7})"), header(1)},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":1,"samples":[)" + sample +
                    R"(,"x":0.5,"x":null,"phase":"ended"}]})"),
         Envelope{1, 0, std::nullopt, 1, 5,
                  PointerBatch{1, {PointerSample{.contactID = 3, .phase = ContactPhase::ended, .tNs = 1}}}}},
        {withHeader(R"("sequence":1.0,"type":"ping","payload":{"nonce":7})"), std::nullopt},
        {withHeader(R"("type":7,"type":"ping","payload":{"nonce":7})"), std::nullopt},
        {withHeader(R"("type":"ping","payload":{"nonce":"1","nonce":7})"), std::nullopt},
        {withHeader(R"("type":"ping","payload":{"nonce":7,"nonce":null})"), std::nullopt},
        {withHeader(R"("type":"pointerBatch","payload":{"mappingVersion":1,"samples":[)" + sample +
                    R"(,"x":"0.5","x":0.5}]})"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(decodeText(c.json), *c.expected);
        } else {
            EXPECT_EQ(thrownBy([&] { decodeText(c.json); }), ProtocolError::invalidJSON());
        }
    }
}

TEST(EnvelopeCoder, DoublesAreReadCorrectlyRounded) {
    // Puts deltaX last in the payload and returns only that field.
    const auto deltaXOf = [](std::string_view number) {
        const auto envelope = decodeText(
            withHeader(R"("type":"scroll","payload":{"deltaY":0,"unit":"","deltaX":)" + std::string(number) + "}"));
        return envelope.message.get<ScrollEvent>()->deltaX;
    };
    EXPECT_EQ(deltaXOf("0.1"), 0.1);
    // Covers the largest double, the smallest subnormal and a value at the normal/subnormal
    // boundary. It also covers the shortest form of 0.1 + 0.2, and 2^53 + 1, which ties and rounds
    // to the even 2^53. In the 400-zero case, 1e-401 scaled by 1e300 must give exactly 1e-101, and
    // underflow must reach zero while keeping the sign.
    EXPECT_EQ(deltaXOf("1.7976931348623157e308"), std::numeric_limits<double>::max());
    EXPECT_EQ(deltaXOf("4.9e-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(deltaXOf("2.2250738585072011e-308"), 2.2250738585072011e-308);
    EXPECT_EQ(deltaXOf("0.30000000000000004"), 0.1 + 0.2);
    EXPECT_EQ(deltaXOf("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(deltaXOf("0." + std::string(400, '0') + "1e300"), 1e-101);
    EXPECT_EQ(deltaXOf("1e-400"), 0.0);
    EXPECT_TRUE(std::signbit(deltaXOf("-1e-400")));
    // The digits lie far below the smallest subnormal, so this must round to zero, not fail.
    EXPECT_EQ(
        deltaXOf("-0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "0000000000000000000000000000000000000000000000000000000000000000000001"),
        0.0);

    // Whatever finite double is written reads back as the same double.
    std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
    // An xorshift step with shifts 13, 7 and 17 yields 20000 bit patterns; NaN and infinity are
    // skipped because they cannot be encoded.
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        // -value / 3 puts a second, usually inexact value into the same envelope.
        const Envelope envelope = envelopeOf(ScrollEvent{value, -value / 3, "points"});
        ASSERT_EQ(EnvelopeCoder::decode(EnvelopeCoder::encode(envelope)), envelope) << encodedText(envelope);
    }
}

TEST(EnvelopeCoder, HostileNestingInsideAnUnknownPayloadDecodes) {
    // Depth alone does not reject an unknown payload: 60000 balanced brackets decode, while the
    // unbalanced form among the refused cases fails.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    EXPECT_EQ(decodeText(withHeader(R"("type":"x","payload":)" + deep)).message, Message(UnknownMessage{"x"}));
}

TEST(EnvelopeCoder, ByteFieldsAreStrictStandardBase64) {
    const auto withKey = [](std::string_view key) {
        return withHeader(R"("type":"pairConfirm","payload":{"macDeviceID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                          R"("macName":"m","deviceKey":")" +
                          std::string(key) + R"("})");
    };
    // The bytes FB FF need one pad in the standard alphabet, and an empty string decodes to zero
    // bytes.
    EXPECT_EQ(decodeText(withKey("+/8=")).message, Message(PairConfirm{session, "m", Bytes{0xFB, 0xFF}}));
    EXPECT_EQ(decodeText(withKey("")).message, Message(PairConfirm{session, "m", Bytes{}}));
    // The two adjacent literals join into one string, +/8=+/8==. The refused cases are: missing
    // padding, the URL-safe alphabet, data after padding, padding alone, a space or an escaped
    // newline, nonzero unused bits (+/9=, QR==), too much padding, and padding in the middle.
    for (const char* bad : {"+/8", "-_8=",
                            "+/8=+/8="
                            "=",
                            "+/ 8=", "+/8=\\n", "+/9=", "QR==", "Q===", "====", "AB=C"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(thrownBy([&] { decodeText(withKey(bad)); }), ProtocolError::invalidJSON());
    }
}

TEST(Base64, EncodesEveryTailLength) {
    // Lengths 0 to 4 cover every remainder mod 3, giving no pad, two pads, one pad, none, then a
    // full group followed by two pads; each text must also decode back.
    const std::vector<std::pair<Bytes, std::string>> cases{
        {{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{'f', 'o', 'o', 'b'}, "Zm9vYg=="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64::encode(bytes), text);
        EXPECT_EQ(Base64::decode(text), bytes);
    }
}

} // namespace
} // namespace quillsway
