#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillsway {

// What the capturing side can sense.
struct CaptureCapabilities {
    bool pencil = false;
    bool hover = false;
    bool pressure = false;
    bool tilt = false;

    friend bool operator==(const CaptureCapabilities&, const CaptureCapabilities&) = default;
};

// What the injecting side can do.
struct InjectionCapabilities {
    bool eventPostingAllowed = false;
    std::string pressureSupport{};
    std::int64_t displayCount = 0;

    friend bool operator==(const InjectionCapabilities&, const InjectionCapabilities&) = default;
};

// The sender's transport parameters.
struct TransportCapabilities {
    std::int64_t maxFrameBytes = 0;
    std::int64_t batchIntervalMs = 0;
    std::int64_t heartbeatIntervalMs = 0;
    std::int64_t watchdogTimeoutMs = 0;

    friend bool operator==(const TransportCapabilities&, const TransportCapabilities&) = default;
};

struct Capabilities {
    std::optional<CaptureCapabilities> capture{};      // filled by the tablet side
    std::optional<InjectionCapabilities> injection{};  // filled by the computer side
    TransportCapabilities transport{};

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

} // namespace quillsway
