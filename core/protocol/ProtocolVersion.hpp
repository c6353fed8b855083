#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillsway::ProtocolVersion {

inline constexpr std::int64_t major = 1;
inline constexpr std::int64_t minor = 0;
inline constexpr std::int64_t maxFrameBytes = 65536;
// The most samples one pointer batch may carry.
inline constexpr std::size_t maxBatchSamples = 512;
// The largest relative motion (dx, dy) or scroll delta, either sign.
inline constexpr double maxDelta = 10000;
inline constexpr std::string_view serviceType = "_quillsway._tcp";

} // namespace quillsway::ProtocolVersion
