#pragma once

#include <string>

namespace quillsway {

struct SessionStart {
    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};

struct SessionPause {
    std::string reason{};

    friend bool operator==(const SessionPause&, const SessionPause&) = default;
};

struct SessionStop {
    std::string reason{};

    friend bool operator==(const SessionStop&, const SessionStop&) = default;
};

} // namespace quillsway
