/*
 * Turns device keys and pairing codes into the values both ends must agree on. Keys come from the
 * secure random source, fingerprints are a short hex prefix of the key's SHA-256, and pairing keys
 * are HKDF over the normalised code with the two fixed labels below. Device identities are a fixed
 * prefix followed by the device identifier's text.
 */
#include "pairing/DeviceKey.hpp"

#include "pairing/Hkdf.hpp"
#include "support/SecureRandom.hpp"

#include <array>
#include <openssl/evp.h>
#include <stdexcept>

namespace quillsway::DeviceKey {
namespace {

// Both ends derive the pairing key with these bytes; changing them breaks pairing
// with every existing tablet.
constexpr std::string_view pairingSalt = "quillsway-pairing-salt1";
constexpr std::string_view pairingInfo = "quillsway-pair-psk-v1";
static_assert(pairingSalt.size() == 23 && pairingInfo.size() == 21);

// Views the text's own bytes without copying, so the span is only valid while the text is; the
// labels here are literals and live for the whole program.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Bytes generate() {
    Bytes key(keyLength);
    SecureRandom::fill(key);
    return key;
}

std::string fingerprint(std::span<const std::uint8_t> key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    // EVP_Digest writes the 32-byte SHA-256 into the larger buffer and its length into
    // digestLength; only the first six bytes are used below.
    if (EVP_Digest(key.data(), key.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    // Six bytes give twelve hex digits, with a space before bytes 2 and 4; bytes 0xA1 0xB2 0xC3
    // 0xD4 0xE5 0xF6 become "A1B2 C3D4 E5F6", fourteen characters.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i == 2 || i == 4) text.push_back(' ');
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

Bytes pairingKey(const PairingCode& code) {
    return Hkdf::sha256(bytesOf(code.normalized()), bytesOf(pairingSalt), bytesOf(pairingInfo), keyLength);
}

std::string deviceIdentity(const Uuid& device) { return "quillsway-dev-v1:" + device.toString(); }

} // namespace quillsway::DeviceKey
