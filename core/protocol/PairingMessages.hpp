#pragma once

#include "protocol/Bytes.hpp"
#include "protocol/Uuid.hpp"

#include <string>

namespace quillsway {

// An unpaired tablet asks to pair.
struct PairRequest {
    Uuid deviceID{};
    std::string deviceName{};  // 1–128 bytes of UTF-8

    friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

// The computer accepts a pairing and hands over the 32-byte device key.
struct PairConfirm {
    Uuid macDeviceID{};
    std::string macName{};
    Bytes deviceKey{};

    friend bool operator==(const PairConfirm&, const PairConfirm&) = default;
};

struct PairReject {
    std::string reason{};

    friend bool operator==(const PairReject&, const PairReject&) = default;
};

} // namespace quillsway
