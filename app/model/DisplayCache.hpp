#pragma once

#include "protocol/DisplayInfo.hpp"

#include <mutex>
#include <vector>

namespace quillsway {

// The display list of the last enumeration, for the network queue: the main thread
// writes it, the session coordinator copies it out without waiting for anyone.
class DisplayCache {
public:
    std::vector<DisplayInfo> value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void setValue(std::vector<DisplayInfo> displays) {
        std::lock_guard guard(lock_);
        value_ = std::move(displays);
    }

private:
    mutable std::mutex lock_;
    std::vector<DisplayInfo> value_;
};

} // namespace quillsway
