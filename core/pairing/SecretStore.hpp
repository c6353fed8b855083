#pragma once

#include "pairing/SecretStoreError.hpp"
#include "protocol/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillsway {

// Where device keys live, one item per account (a peer's identifier as UUID text).
// Every operation may throw SecretStoreError.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Absent when the account has no item.
    virtual std::optional<Bytes> read(const std::string& account) = 0;
    // Replaces any item of the account.
    virtual void write(std::span<const std::uint8_t> secret, const std::string& account) = 0;
    // A missing item is fine.
    virtual void remove(const std::string& account) = 0;
    // Every account that holds an item, in ascending order.
    virtual std::vector<std::string> accounts() = 0;
};

} // namespace quillsway
