#pragma once

#include <cstdint>
#include <span>

namespace quillsway {

// The operating system's cryptographically secure random source.
class SecureRandom {
public:
    // Fills the bytes; never fails (aborts the process if the source is broken,
    // since no key or code may be made from anything weaker).
    static void fill(std::span<std::uint8_t> bytes);
};

} // namespace quillsway
