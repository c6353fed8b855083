#include "protocol/FrameDecoder.hpp"

#include "protocol/ProtocolError.hpp"

namespace quillsway {

std::vector<Bytes> FrameDecoder::append(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> payloads;
    append(bytes,
           [&](std::span<const std::uint8_t> payload) { payloads.emplace_back(payload.begin(), payload.end()); });
    return payloads;
}

std::span<const std::uint8_t> FrameDecoder::take(std::span<const std::uint8_t> bytes) {
    // With nothing buffered, frames are cut straight from the caller's bytes and
    // only an incomplete tail is copied; otherwise the new bytes join the buffer
    // once per call, so the cost stays linear however many frames a chunk holds.
    std::span<const std::uint8_t> data = bytes;
    if (!buffer_.empty()) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        data = buffer_;
    }
    frameEnds_.clear();
    std::size_t offset = 0;
    while (data.size() - offset >= 4) {
        const std::uint32_t length = lengthAt(data, offset);
        if (static_cast<std::int64_t>(length) > maxFrameBytes_) {
            Bytes().swap(buffer_);
            throw ProtocolError::frameTooLarge(static_cast<std::int64_t>(length));
        }
        if (data.size() - offset - 4 < length) break;
        offset += 4 + std::size_t{length};
        frameEnds_.push_back(offset);
    }
    return data;
}

void FrameDecoder::keepTail(std::span<const std::uint8_t> data, std::size_t offset) {
    const bool fromBuffer = !buffer_.empty() && data.data() == buffer_.data();
    if (offset == data.size()) {
        Bytes().swap(buffer_);
    } else if (!fromBuffer) {
        buffer_.assign(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
    } else if (offset > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
}

} // namespace quillsway
