#pragma once

#include <cstdint>
#include <string_view>

namespace quillsway::ProtocolVersion {

inline constexpr std::int64_t major = 1;
inline constexpr std::int64_t minor = 0;
inline constexpr std::int64_t maxFrameBytes = 65536;
inline constexpr std::string_view serviceType = "_quillsway._tcp";

} // namespace quillsway::ProtocolVersion
