/*
 * Declares a secret store over a std::map from account to bytes, guarded by a mutex; because the
 * map is ordered, accounts() returns the names sorted.
 */
#pragma once

#include "pairing/SecretStore.hpp"

#include <map>
#include <mutex>

namespace quillsway {

// For tests and previews; never fails.
class InMemorySecretStore : public SecretStore {
public:
    std::optional<Bytes> read(const std::string& account) override;
    void write(std::span<const std::uint8_t> secret, const std::string& account) override;
    void remove(const std::string& account) override;
    std::vector<std::string> accounts() override;

private:
    std::mutex lock_;
    std::map<std::string, Bytes> items_;
};

} // namespace quillsway
