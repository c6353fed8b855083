/*
 * Plain records that list what each side can do. Capture belongs to the tablet side, injection to
 * the computer side, and transport holds the sender's timing and size limits. Each record's
 * fields() pairs every member with its key, spelled like the member. Defaulted equality compares
 * members in declaration order, so a member added to fields() and to the struct takes part in
 * comparisons without further code.
 */
#pragma once

#include "support/RecordField.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quillsway {

// What the capturing side can sense.
struct CaptureCapabilities {
    // All four default to false, so a value read without a key means the sense is absent.
    bool pencil = false;
    bool hover = false;
    bool pressure = false;
    bool tilt = false;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"pencil", &CaptureCapabilities::pencil},
            RecordField{"hover", &CaptureCapabilities::hover},
            RecordField{"pressure", &CaptureCapabilities::pressure},
            RecordField{"tilt", &CaptureCapabilities::tilt},
        };
    }

    friend bool operator==(const CaptureCapabilities&, const CaptureCapabilities&) = default;
};

// What the injecting side can do.
struct InjectionCapabilities {
    bool eventPostingAllowed = false;
    // Free text, empty by default; this type does not limit its values.
    std::string pressureSupport{};
    std::int64_t displayCount = 0;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"eventPostingAllowed", &InjectionCapabilities::eventPostingAllowed},
            RecordField{"pressureSupport", &InjectionCapabilities::pressureSupport},
            RecordField{"displayCount", &InjectionCapabilities::displayCount},
        };
    }

    friend bool operator==(const InjectionCapabilities&, const InjectionCapabilities&) = default;
};

// The sender's transport parameters.
struct TransportCapabilities {
    // All four default to 0 until the sender fills them.
    std::int64_t maxFrameBytes = 0;
    std::int64_t batchIntervalMs = 0;
    std::int64_t heartbeatIntervalMs = 0;
    std::int64_t watchdogTimeoutMs = 0;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"maxFrameBytes", &TransportCapabilities::maxFrameBytes},
            RecordField{"batchIntervalMs", &TransportCapabilities::batchIntervalMs},
            RecordField{"heartbeatIntervalMs", &TransportCapabilities::heartbeatIntervalMs},
            RecordField{"watchdogTimeoutMs", &TransportCapabilities::watchdogTimeoutMs},
        };
    }

    friend bool operator==(const TransportCapabilities&, const TransportCapabilities&) = default;
};

// Capture and injection are optional, so each side can leave out the half it does not fill;
// transport is always present.
struct Capabilities {
    std::optional<CaptureCapabilities> capture{};     // filled by the tablet side
    std::optional<InjectionCapabilities> injection{}; // filled by the computer side
    TransportCapabilities transport{};

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"capture", &Capabilities::capture},
            RecordField{"injection", &Capabilities::injection},
            RecordField{"transport", &Capabilities::transport},
        };
    }

    // Optionals compare by presence first: an absent capture differs from a present one holding
    // all-false defaults.
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

} // namespace quillsway
