/*
 * Declares a metadata store held in memory, seeded with an optional starting list of devices and
 * guarded by a mutex so that loads and saves may come from different threads.
 */
#pragma once

#include "pairing/MetadataStore.hpp"

#include <mutex>

namespace quillsway {

// For tests and previews.
class InMemoryMetadataStore : public MetadataStore {
public:
    explicit InMemoryMetadataStore(std::vector<KnownDevice> devices = {}) : devices_(std::move(devices)) {}

    std::optional<std::vector<KnownDevice>> load() override;
    void save(const std::vector<KnownDevice>& devices) override;

private:
    std::mutex lock_;
    std::vector<KnownDevice> devices_;
};

} // namespace quillsway
