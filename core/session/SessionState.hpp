#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillsway {

// The life of a session, shared by both ends. The case names are the raw values that
// appear in diagnostics and in every view.
enum class SessionState {
    idle,
    discovering,
    connecting,
    securing,
    awaitingApproval,
    paired,
    negotiating,
    ready,
    active,
    suspended,
    reconnecting,
    failed,
};

inline constexpr std::array<SessionState, 12> allSessionStates = {
    SessionState::idle,
    SessionState::discovering,
    SessionState::connecting,
    SessionState::securing,
    SessionState::awaitingApproval,
    SessionState::paired,
    SessionState::negotiating,
    SessionState::ready,
    SessionState::active,
    SessionState::suspended,
    SessionState::reconnecting,
    SessionState::failed,
};

std::string_view toString(SessionState state);

// Only the exact case names are accepted.
std::optional<SessionState> sessionStateFromString(std::string_view text);

} // namespace quillsway
