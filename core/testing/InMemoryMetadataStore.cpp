/*
 * Under one lock, load copies out the held device list, which is present even when empty, and save
 * replaces the list whole.
 */
#include "testing/InMemoryMetadataStore.hpp"

namespace quillsway {

std::optional<std::vector<KnownDevice>> InMemoryMetadataStore::load() {
    std::lock_guard guard(lock_);
    return devices_;
}

void InMemoryMetadataStore::save(const std::vector<KnownDevice>& devices) {
    std::lock_guard guard(lock_);
    devices_ = devices;
}

} // namespace quillsway
