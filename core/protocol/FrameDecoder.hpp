#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/ProtocolVersion.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quillsway {

// Cuts a byte stream into length-prefixed frames. Any split of the stream into
// chunks yields the same payloads.
class FrameDecoder {
public:
    explicit FrameDecoder(std::int64_t maxFrameBytes = ProtocolVersion::maxFrameBytes)
        : maxFrameBytes_(maxFrameBytes) {}

    // Every payload completed by these bytes, in order. Throws
    // ProtocolError::frameTooLarge as soon as a prefix declares more than
    // maxFrameBytes; the buffer is then empty and this call returns nothing.
    std::vector<Bytes> append(std::span<const std::uint8_t> bytes);

    // The same, without copying: calls onFrame with a view of each completed
    // payload, valid only during that call. On an oversize prefix it throws
    // before any frame of this call is delivered. onFrame must not call append.
    // If onFrame throws, that frame counts as delivered and the ones after it stay buffered for the next append.
    template <typename OnFrame>
    void append(std::span<const std::uint8_t> bytes, OnFrame&& onFrame) {
        const auto data = take(bytes);
        std::size_t start = 0;
        try {
            for (const std::size_t end : frameEnds_) {
                const auto payload = data.subspan(start + 4, end - start - 4);
                start = end;
                onFrame(payload);
            }
        } catch (...) {
            keepTail(data, start);
            throw;
        }
        keepTail(data, start);
    }

    std::int64_t maxFrameBytes() const { return maxFrameBytes_; }
    // Received bytes not yet returned as frames.
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    // Joins the bytes to what is buffered, checks every complete prefix against
    // the limit (so a failing call delivers nothing) and notes where each
    // complete frame ends.
    std::span<const std::uint8_t> take(std::span<const std::uint8_t> bytes);
    static std::uint32_t lengthAt(std::span<const std::uint8_t> data, std::size_t offset) {
        return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
               (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
    }
    void keepTail(std::span<const std::uint8_t> data, std::size_t offset);

    Bytes buffer_;
    // Reused from call to call; at most one entry per 4 bytes of one call.
    std::vector<std::size_t> frameEnds_;
    std::int64_t maxFrameBytes_;
};

} // namespace quillsway
