#pragma once

#include "session/SessionState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// The words every front end shows for the model's state and notices.
struct ViewTexts {
    static std::string_view stateTitle(SessionState state);
    // What a notice code shows, or nothing for none and for codes no one is shown.
    static std::optional<std::string> noticeText(const std::optional<std::string>& notice);
};

} // namespace quillsway
