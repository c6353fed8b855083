/*
 * A list of displays with the version of their arrangement. Equality compares the version and the
 * list element by element, in order, with DisplayInfo's own equality.
 */
#pragma once

#include "protocol/DisplayInfo.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <vector>

namespace quillsway {

struct DisplayList {
    // Order matters for equality: the same displays in another order compare unequal.
    std::vector<DisplayInfo> displays{};
    std::uint32_t geometryVersion = 0; // version of the arrangement, set by the computer side

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"displays", &DisplayList::displays},
            RecordField{"geometryVersion", &DisplayList::geometryVersion},
        };
    }

    friend bool operator==(const DisplayList&, const DisplayList&) = default;
};

} // namespace quillsway
