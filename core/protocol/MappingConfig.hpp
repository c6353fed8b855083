#pragma once

#include "protocol/ProtocolEnums.hpp"
#include "protocol/Rect.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quillsway {

// The tablet asks for its surface to be mapped onto part of one display.
struct MappingConfig {
    std::uint32_t mappingVersion = 0;
    PointerMode mode = PointerMode::relative;
    std::uint32_t displayID = 0;
    Rect region = Rect::unitSquare; // normalised display coordinates
    AspectMode aspectMode = AspectMode::fit;
    double surfaceAspect = 1; // capture surface width / height

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"mappingVersion", &MappingConfig::mappingVersion},
            RecordField{"mode", &MappingConfig::mode},
            RecordField{"displayID", &MappingConfig::displayID},
            RecordField{"region", &MappingConfig::region},
            RecordField{"aspectMode", &MappingConfig::aspectMode},
            RecordField{"surfaceAspect", &MappingConfig::surfaceAspect},
        };
    }

    friend bool operator==(const MappingConfig&, const MappingConfig&) = default;
};

// The answer to the MappingConfig of the same version.
struct MappingAck {
    std::uint32_t mappingVersion = 0;
    bool accepted = false;
    std::optional<std::string> reason{};

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"mappingVersion", &MappingAck::mappingVersion},
            RecordField{"accepted", &MappingAck::accepted},
            RecordField{"reason", &MappingAck::reason},
        };
    }

    friend bool operator==(const MappingAck&, const MappingAck&) = default;
};

} // namespace quillsway
