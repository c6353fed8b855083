#pragma once

#include "protocol/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillsway {

// HKDF with SHA-256 (RFC 5869: extract, then expand).
class Hkdf {
public:
    // Throws std::runtime_error only if the crypto library itself fails or `length`
    // exceeds 255 × 32 bytes.
    static Bytes sha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                        std::span<const std::uint8_t> info, std::size_t length);
};

} // namespace quillsway
