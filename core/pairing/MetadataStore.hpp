#pragma once

#include "pairing/KnownDevice.hpp"

#include <optional>
#include <vector>

namespace quillsway {

// Where the public halves of paired peers live.
class MetadataStore {
public:
    virtual ~MetadataStore() = default;

    // The stored list; empty when none was ever stored. Absent when a list was stored
    // but cannot be read: its devices are unknown, which is not the same as none.
    virtual std::optional<std::vector<KnownDevice>> load() = 0;
    // Returns once the list is stored; otherwise throws (a std::exception) and the
    // stored list stays the previous one.
    virtual void save(const std::vector<KnownDevice>& devices) = 0;
};

} // namespace quillsway
