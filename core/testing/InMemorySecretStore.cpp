/*
 * Keeps secrets in an ordered map from account name to bytes, with each operation under the one
 * lock. read gives absent for an unknown account, write copies the span and overwrites any earlier
 * secret, remove ignores an unknown account, and accounts lists the names in sorted order.
 */
#include "testing/InMemorySecretStore.hpp"

namespace quillsway {

std::optional<Bytes> InMemorySecretStore::read(const std::string& account) {
    std::lock_guard guard(lock_);
    const auto item = items_.find(account);
    if (item == items_.end()) return std::nullopt;
    return item->second;
}

void InMemorySecretStore::write(std::span<const std::uint8_t> secret, const std::string& account) {
    std::lock_guard guard(lock_);
    items_[account] = Bytes(secret.begin(), secret.end());
}

void InMemorySecretStore::remove(const std::string& account) {
    std::lock_guard guard(lock_);
    items_.erase(account);
}

std::vector<std::string> InMemorySecretStore::accounts() {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const auto& [account, item] : items_) names.push_back(account);
    return names;
}

} // namespace quillsway
