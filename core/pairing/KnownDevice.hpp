#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Uuid.hpp"
#include "support/RecordField.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillsway {

// The public half of a paired peer.
struct KnownDevice {
    // Microseconds, so a timestamp survives its JSON form (seconds since 2001) exactly.
    using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

    Uuid id;
    std::string name;
    Timestamp pairedAt;
    std::optional<Timestamp> lastSeen;
    std::string keyFingerprint;

    static Timestamp now();

    // Timestamps in JSON are seconds since 2001-01-01 00:00:00 UTC.
    static constexpr auto fields() {
        return std::tuple{
            RecordField{"id", &KnownDevice::id},
            RecordField{"name", &KnownDevice::name},
            RecordField{"pairedAt", &KnownDevice::pairedAt},
            RecordField{"lastSeen", &KnownDevice::lastSeen},
            RecordField{"keyFingerprint", &KnownDevice::keyFingerprint},
        };
    }

    // A JSON array of the devices as objects; throws JsonWriter::Refused when a text
    // is not UTF-8.
    static Bytes encodeList(const std::vector<KnownDevice>& devices);

    // Absent unless the whole text is such an array; other keys are ignored.
    static std::optional<std::vector<KnownDevice>> decodeList(std::span<const std::uint8_t> json);

    friend bool operator==(const KnownDevice&, const KnownDevice&) = default;
};

} // namespace quillsway
