#pragma once

#include "pairing/KnownDevice.hpp"

#include <vector>

namespace quillsway {

// Where the public halves of paired peers live. Neither operation reports failure:
// an unreadable list loads as empty, a failed save leaves the previous list.
class MetadataStore {
public:
    virtual ~MetadataStore() = default;

    virtual std::vector<KnownDevice> load() = 0;
    virtual void save(const std::vector<KnownDevice>& devices) = 0;
};

} // namespace quillsway
