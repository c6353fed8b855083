/*
 * Declares the ping and pong records, each carrying one 64-bit nonce.
 */
#pragma once

#include "support/RecordField.hpp"

#include <cstdint>

namespace quillsway {

struct Ping {
    // Read only from a JSON unsigned integer, so 7.0 or a negative number is refused.
    std::uint64_t nonce = 0;

    static constexpr auto fields() { return std::tuple{RecordField{"nonce", &Ping::nonce}}; }

    friend bool operator==(const Ping&, const Ping&) = default;
};

// Answers the Ping with the same nonce.
struct Pong {
    std::uint64_t nonce = 0;

    static constexpr auto fields() { return std::tuple{RecordField{"nonce", &Pong::nonce}}; }

    friend bool operator==(const Pong&, const Pong&) = default;
};

} // namespace quillsway
