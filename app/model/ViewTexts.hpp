#pragma once

#include "session/SessionState.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// The words every front end shows for the model's state and notices.
struct ViewTexts {
    static std::string_view stateTitle(SessionState state);
    // What a notice code shows, or nothing for none and for codes no one is shown.
    static std::optional<std::string> noticeText(const std::optional<std::string>& notice);
    // A text as designed, or its Linux-true wording where the designed one names a service
    // of another system (its settings app, its permission lists, its key store, its
    // service discovery, its app bundles, its command key).
    static std::string_view onThisSystem(std::string_view designed);

    // The approval prompt's explanation, and its warning when approving would replace the
    // key of the device already paired as `pairedName`.
    static std::string_view approvalExplanation();

    // The listening port and how many devices are paired, as the status shows them.
    static std::string portLine(int port, std::size_t pairedDevices);
    static std::string replacedKeyWarning(std::string_view pairedName);
};

} // namespace quillsway
