/*
 * These tests cover length-prefixed framing. FrameEncoder puts a 4-byte big-endian length in front
 * of each payload and refuses payloads above 65536 bytes. FrameDecoder takes chunks split at any
 * point, returns every frame they complete, and keeps the unfinished tail buffered. An oversize
 * length prefix throws frameTooLarge and empties the buffer. When a handler is passed and it
 * throws, later appends carry on from the next frame.
 */
#include "protocol/FrameDecoder.hpp"
#include "protocol/FrameEncoder.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/ThrownBy.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillsway {
namespace {

// Byte i is seed + 7·i truncated to 8 bits, so seed 1 gives 1, 8, 15, …. A different seed makes
// payloads of the same length unequal, and size 0 gives an empty payload.
Bytes payloadOf(std::size_t size, std::uint8_t seed = 1) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(seed + i * 7);
    return payload;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The limit is inclusive: 65536 is 0x00010000, so the prefix is 00 01 00 00 and the frame is 4 +
// 65536 = 65540 bytes, while 65537 is rejected with the size in the error.
TEST(FrameEncoder, PrefixesBigEndianLengthUpToTheLimit) {
    EXPECT_EQ(FrameEncoder::encode({}), (Bytes{0, 0, 0, 0}));
    const auto frame = FrameEncoder::encode(payloadOf(65536));
    ASSERT_EQ(frame.size(), 65540u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(thrownBy([] { FrameEncoder::encode(payloadOf(65537)); }), ProtocolError::frameTooLarge(65537));
}

TEST(FrameDecoder, EmptyFrameAndByteByByteDelivery) {
    FrameDecoder decoder;
    const auto empty = decoder.append(Bytes{0, 0, 0, 0});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].empty());

    const auto payload = payloadOf(300);
    const auto frame = FrameEncoder::encode(payload);
    // The 300-byte frame is fed one byte at a time up to its last byte, and each call must return
    // nothing, including while the prefix itself is still partial.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(decoder.append(std::span(&frame[i], 1)).empty()) << "byte " << i;
    }
    const auto last = decoder.append(std::span(&frame.back(), 1));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], payload);
    // Once the last byte completes the frame, nothing stays buffered.
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameDecoder, SeveralFramesAndAPartialTailInOneChunk) {
    FrameDecoder decoder;
    // An empty frame b sits between non-empty ones, so a zero length inside a chunk must also give
    // a frame and not stop the scan.
    const auto a = payloadOf(5, 1), b = payloadOf(0), c = payloadOf(70, 3), d = payloadOf(9, 4);
    const auto frameD = FrameEncoder::encode(d);
    auto chunk = concat({FrameEncoder::encode(a), FrameEncoder::encode(b), FrameEncoder::encode(c)});
    // Only the first two prefix bytes of frame d follow the three whole frames; they must stay
    // buffered until the rest of d arrives.
    chunk.insert(chunk.end(), frameD.begin(), frameD.begin() + 2);

    EXPECT_EQ(decoder.append(chunk), (std::vector<Bytes>{a, b, c}));
    EXPECT_EQ(decoder.bufferedBytes(), 2u);
    EXPECT_EQ(decoder.append(std::span(frameD).subspan(2)), (std::vector<Bytes>{d}));
}

TEST(FrameDecoder, OversizePrefixFailsAtOnceAndDropsTheWholeCall) {
    FrameDecoder decoder;
    // 0x00010001 is 65537, which fails as soon as the prefix is read, without waiting for the
    // 65537 payload bytes.
    EXPECT_EQ(thrownBy([&] { decoder.append(Bytes{0x00, 0x01, 0x00, 0x01}); }), ProtocolError::frameTooLarge(65537));
    EXPECT_EQ(decoder.bufferedBytes(), 0u);

    FrameDecoder waiting;
    // A prefix at exactly the limit is accepted and waits, with its 4 bytes buffered.
    EXPECT_TRUE(waiting.append(Bytes{0x00, 0x01, 0x00, 0x00}).empty());
    EXPECT_EQ(waiting.bufferedBytes(), 4u);

    FrameDecoder mixed;
    mixed.append(Bytes{0, 0}); // a buffered partial prefix takes the compacting path
    // The two new bytes complete the prefix 00 00 00 03, so frame "abc" is whole before the prefix
    // 0xFFFFFFFF. The throw still loses that frame along with the buffer. The error value is
    // 4294967295, so the prefix is read as unsigned.
    const auto chunk = concat({Bytes{0, 3, 'a', 'b', 'c'}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}});
    EXPECT_EQ(thrownBy([&] { mixed.append(chunk); }), ProtocolError::frameTooLarge(0xFFFFFFFFLL));
    EXPECT_EQ(mixed.bufferedBytes(), 0u);
}

TEST(FrameDecoder, CustomLimit) {
    // With a limit of 10, a 10-byte payload decodes and a prefix of 11 throws.
    FrameDecoder decoder(10);
    EXPECT_EQ(decoder.append(FrameEncoder::encode(payloadOf(10))).size(), 1u);
    EXPECT_EQ(thrownBy([&] { decoder.append(Bytes{0, 0, 0, 11}); }), ProtocolError::frameTooLarge(11));
}

TEST(FrameDecoder, AThrowingHandlerNeitherRepeatsNorLosesAFrame) {
    const std::vector<Bytes> payloads{payloadOf(5, 1), payloadOf(0), payloadOf(70, 3), payloadOf(9, 4),
                                      payloadOf(1, 5)};
    // The stream holds five whole frames and then 3 bytes of a sixth, so a partial tail is left
    // over once the failures are dealt with.
    const auto last = FrameEncoder::encode(payloadOf(12, 6));
    Bytes stream;
    for (const auto& payload : payloads) stream = concat({stream, FrameEncoder::encode(payload)});
    stream.insert(stream.end(), last.begin(), last.begin() + 3);

    // Frames are cut from the caller's bytes when nothing is buffered, from the buffer otherwise.
    for (const std::size_t bufferedFirst : {0u, 2u}) {
        SCOPED_TRACE(bufferedFirst);
        FrameDecoder decoder;
        std::vector<Bytes> delivered;
        // The handler records each payload before it throws, and it throws on the 1st, 3rd and 5th
        // deliveries. A frame whose handler threw must count as consumed, or it would be recorded
        // twice.
        const auto throwOnEveryOther = [&](std::span<const std::uint8_t> payload) {
            delivered.emplace_back(payload.begin(), payload.end());
            if (delivered.size() % 2 == 1) throw std::runtime_error("handler failed");
        };
        // With 2, the two first prefix bytes are buffered before the main append, so frames are
        // cut from the buffer; with 0 this call passes no bytes.
        decoder.append(std::span(stream).first(bufferedFirst), throwOnEveryOther);
        EXPECT_THROW(decoder.append(std::span(stream).subspan(bufferedFirst), throwOnEveryOther), std::runtime_error);
        // Each append with no new bytes resumes after the last handled frame. Five retries are
        // more than enough for the two remaining handler failures.
        for (int retry = 0; retry < 5 && delivered.size() < payloads.size(); ++retry) {
            try {
                decoder.append({}, throwOnEveryOther);
            } catch (const std::runtime_error&) {}
        }
        EXPECT_EQ(delivered, payloads);
        // Only the 3 bytes of the sixth frame remain, and without a handler append returns the
        // completed payloads as a vector.
        EXPECT_EQ(decoder.bufferedBytes(), 3u);
        EXPECT_EQ(decoder.append(std::span(last).subspan(3)), (std::vector<Bytes>{payloadOf(12, 6)}));
    }
}

TEST(FrameDecoder, AnySplitYieldsTheSameFrames) {
    std::vector<Bytes> payloads;
    Bytes stream;
    for (std::size_t i = 0; i < 40; ++i) {
        // Lengths are (i·37) mod 300, so i = 0 gives an empty frame and i = 9 gives 33. Step 1000
        // cuts frames at arbitrary points, and step 1 feeds the stream byte by byte.
        payloads.push_back(payloadOf((i * 37) % 300, static_cast<std::uint8_t>(i)));
        const auto frame = FrameEncoder::encode(payloads.back());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (std::size_t step : {1u, 2u, 3u, 5u, 64u, 1000u}) {
        FrameDecoder decoder;
        std::vector<Bytes> got;
        for (std::size_t offset = 0; offset < stream.size(); offset += step) {
            const auto n = std::min(step, stream.size() - offset);
            for (auto& p : decoder.append(std::span(stream).subspan(offset, n))) got.push_back(std::move(p));
        }
        EXPECT_EQ(got, payloads) << "chunk size " << step;
        EXPECT_EQ(decoder.bufferedBytes(), 0u);
    }
}

} // namespace
} // namespace quillsway
