/*
 * Session control messages: a start with no fields, and pause and stop each carrying free reason
 * text, all with wire field lists and member-wise equality.
 */
#pragma once

#include "support/RecordField.hpp"

#include <string>

namespace quillsway {

struct SessionStart {
    // An empty list: a start message carries no fields.
    static constexpr auto fields() { return std::tuple{}; }

    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};

struct SessionPause {
    std::string reason{};

    static constexpr auto fields() { return std::tuple{RecordField{"reason", &SessionPause::reason}}; }

    friend bool operator==(const SessionPause&, const SessionPause&) = default;
};

struct SessionStop {
    std::string reason{};

    static constexpr auto fields() { return std::tuple{RecordField{"reason", &SessionStop::reason}}; }

    friend bool operator==(const SessionStop&, const SessionStop&) = default;
};

} // namespace quillsway
