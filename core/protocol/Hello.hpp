/*
 * Declares the record each side sends to introduce itself. fields() pairs each member with its
 * JSON key so JSON reading can fill it, and equality compares every member.
 */
#pragma once

#include "protocol/Capabilities.hpp"
#include "protocol/Uuid.hpp"
#include "support/RecordField.hpp"

#include <string>

namespace quillsway {

// Each side introduces itself with one.
struct Hello {
    std::string appVersion{};
    Uuid deviceID{};
    std::string deviceName{}; // 1–128 bytes of UTF-8
    std::string platform{};
    Capabilities capabilities{};

    // No member is an optional, so JSON reading refuses a Hello that lacks any of these keys.
    static constexpr auto fields() {
        return std::tuple{
            RecordField{"appVersion", &Hello::appVersion},     RecordField{"deviceID", &Hello::deviceID},
            RecordField{"deviceName", &Hello::deviceName},     RecordField{"platform", &Hello::platform},
            RecordField{"capabilities", &Hello::capabilities},
        };
    }

    friend bool operator==(const Hello&, const Hello&) = default;
};

} // namespace quillsway
