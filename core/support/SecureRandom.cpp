/*
 * Fills the span from OpenSSL's RAND_bytes, which takes an int length, so spans over INT_MAX bytes
 * go in INT_MAX-byte chunks; an empty span makes no call.
 */
#include "support/SecureRandom.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <openssl/rand.h>

namespace quillsway {

void SecureRandom::fill(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = bytes.size() > INT_MAX ? INT_MAX : bytes.size();
        if (RAND_bytes(bytes.data(), static_cast<int>(chunk)) != 1) {
            std::fputs("quillsway: the secure random source failed\n", stderr);
            std::abort();
        }
        bytes = bytes.subspan(chunk);
    }
}

} // namespace quillsway
