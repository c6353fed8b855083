/*
 * Declares the pairing messages: an unpaired tablet's request, the computer's confirmation
 * carrying the device key, and a rejection with its reason. No member is an optional, so JSON
 * reading requires every key.
 */
#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Uuid.hpp"
#include "support/RecordField.hpp"

#include <string>

namespace quillsway {

// An unpaired tablet asks to pair.
struct PairRequest {
    Uuid deviceID{};
    std::string deviceName{}; // 1–128 bytes of UTF-8

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"deviceID", &PairRequest::deviceID},
            RecordField{"deviceName", &PairRequest::deviceName},
        };
    }

    friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

// The computer accepts a pairing and hands over the 32-byte device key.
struct PairConfirm {
    Uuid computerDeviceID{};
    std::string computerName{};
    // Travels as Base64 text; PayloadValidator refuses any length other than 32 bytes.
    Bytes deviceKey{};

    // The two computer fields are read and written under JSON keys that differ from their member
    // names, so renaming a member leaves the wire format alone but changing a key breaks it.
    static constexpr auto fields() {
        return std::tuple{
            RecordField{"macDeviceID", &PairConfirm::computerDeviceID},
            RecordField{"macName", &PairConfirm::computerName},
            RecordField{"deviceKey", &PairConfirm::deviceKey},
        };
    }

    friend bool operator==(const PairConfirm&, const PairConfirm&) = default;
};

struct PairReject {
    std::string reason{};

    // The reason may be empty; reading only checks that it is valid UTF-8.
    static constexpr auto fields() { return std::tuple{RecordField{"reason", &PairReject::reason}}; }

    friend bool operator==(const PairReject&, const PairReject&) = default;
};

} // namespace quillsway
