/*
 * Turns session states into titles and notice codes into shown text; codes not listed show
 * nothing.
 */
#include "ViewTexts.hpp"

namespace quillsway {

std::string_view ViewTexts::stateTitle(SessionState state) {
    switch (state) {
    case SessionState::idle: return "Waiting for iPad";
    case SessionState::discovering: return "Searching";
    case SessionState::connecting: return "Connecting";
    case SessionState::securing: return "Securing";
    case SessionState::awaitingApproval: return "Pairing request";
    case SessionState::paired: return "Paired";
    case SessionState::negotiating: return "Negotiating";
    case SessionState::ready: return "Connected, idle";
    case SessionState::active: return "Receiving input";
    case SessionState::suspended: return "Paused";
    case SessionState::reconnecting: return "Reconnecting";
    case SessionState::failed: return "Failed";
    }
    // Reached only for a value outside the listed states.
    return {};
}

std::optional<std::string> ViewTexts::noticeText(const std::optional<std::string>& notice) {
    if (!notice) return std::nullopt;
    if (*notice == "emergency_stop") return "Emergency stop: re-enable input to continue.";
    // Linux has no Accessibility list: the right in question is permission to post input.
    if (*notice == "not_permitted") return "Session start refused: permission to post input is missing.";
    if (*notice == "busy_rejected") return "A second device tried to connect and was rejected.";
    // These codes are shown exactly as they are. Any code starting with "failed:" counts, and so
    // does any code starting with "connection_failed", whatever follows.
    if (notice->starts_with("failed:") || notice->starts_with("connection_failed") || *notice == "watchdog" ||
        *notice == "rate_limited" || *notice == "displays_changed") {
        return *notice;
    }
    // Any other code shows nothing, the same as no notice at all.
    return std::nullopt;
}

} // namespace quillsway
