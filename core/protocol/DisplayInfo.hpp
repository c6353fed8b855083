#pragma once

#include "protocol/Rect.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <string>

namespace quillsway {

// One display; `id` is its identity, so lists can be keyed by it.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name{};
    Rect frame{}; // bounds in the global desktop space, in points
    double scale = 1;
    bool isMain = false;

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"id", &DisplayInfo::id},         RecordField{"name", &DisplayInfo::name},
            RecordField{"frame", &DisplayInfo::frame},   RecordField{"scale", &DisplayInfo::scale},
            RecordField{"isMain", &DisplayInfo::isMain},
        };
    }

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

} // namespace quillsway

template <>
struct std::hash<quillsway::DisplayInfo> {
    std::size_t operator()(const quillsway::DisplayInfo& display) const noexcept {
        std::size_t seed = 0;
        quillsway::hashCombine(seed, display.id);
        quillsway::hashCombine(seed, display.name);
        quillsway::hashCombine(seed, display.frame);
        quillsway::hashCombine(seed, display.scale);
        quillsway::hashCombine(seed, display.isMain);
        return seed;
    }
};
