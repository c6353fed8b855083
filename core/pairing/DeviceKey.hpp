#pragma once

#include "pairing/PairingCode.hpp"
#include "protocol/Bytes.hpp"
#include "protocol/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillsway {

// Device keys, pairing keys and the TLS identities they are offered under.
// A key is never shown, logged or sent except once in the pairing confirmation.
namespace DeviceKey {

inline constexpr std::size_t keyLength = 32;

// 32 bytes from the secure random source.
Bytes generate();

// "XXXX XXXX XXXX": the first six bytes of SHA-256 of the whole key, upper-case hex.
std::string fingerprint(std::span<const std::uint8_t> key);

// HKDF-SHA-256 of the normalised code with the two fixed labels; 32 bytes.
Bytes pairingKey(const PairingCode& code);

inline constexpr std::string_view pairingIdentity = "quillsway-pair-v1";

// "quillsway-dev-v1:" followed by the tablet's device identifier in upper case.
std::string deviceIdentity(const Uuid& device);

} // namespace DeviceKey

} // namespace quillsway
