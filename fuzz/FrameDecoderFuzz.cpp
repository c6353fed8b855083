// Any split of a stream into chunks yields the same frames (or the same failure)
// as feeding it whole.
#include "protocol/FrameDecoder.hpp"
#include "protocol/ProtocolError.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace quillsway;

namespace {

struct Outcome {
    std::vector<Bytes> frames;
    std::optional<ProtocolError> error;
    std::size_t buffered = 0;
};

Outcome feed(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts) {
    FrameDecoder decoder(1024);
    Outcome outcome;
    std::size_t offset = 0, cut = 0;
    while (offset < stream.size()) {
        std::size_t n = stream.size() - offset;
        if (cut < cuts.size()) n = std::min<std::size_t>(n, cuts[cut++] % 97 + 1);
        try {
            for (auto& frame : decoder.append(stream.subspan(offset, n))) outcome.frames.push_back(std::move(frame));
        } catch (const ProtocolError& error) {
            outcome.error = error;
            break;
        }
        offset += n;
    }
    outcome.buffered = decoder.bufferedBytes();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte says how many of the following bytes choose chunk sizes.
    const std::size_t cutCount = std::min<std::size_t>(data[0], size - 1);
    const std::span<const std::uint8_t> cuts(data + 1, cutCount);
    const std::span<const std::uint8_t> stream(data + 1 + cutCount, size - 1 - cutCount);

    const auto whole = feed(stream, {});
    const auto split = feed(stream, cuts);
    if (whole.error.has_value() != split.error.has_value()) std::abort();
    if (!whole.error) {
        if (whole.frames != split.frames || whole.buffered != split.buffered) std::abort();
        return 0;
    }
    // A failing call drops the frames it completed, so a split run delivers some
    // prefix of the good frames that byte-by-byte feeding delivers before the failure.
    if (!(*whole.error == *split.error) || !whole.frames.empty() || split.buffered != 0) std::abort();
    const std::vector<std::uint8_t> ones(stream.size(), 0);
    const auto reference = feed(stream, ones);
    if (split.frames.size() > reference.frames.size()) std::abort();
    if (!std::equal(split.frames.begin(), split.frames.end(), reference.frames.begin())) std::abort();
    return 0;
}
