#pragma once

#include "protocol/ProtocolEnums.hpp"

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

template <>
struct RawValues<SessionState> {
    static constexpr std::array<std::string_view, 12> texts{
        "idle",        "discovering", "connecting", "securing",  "awaitingApproval", "paired",
        "negotiating", "ready",       "active",     "suspended", "reconnecting",     "failed",
    };
};

template <>
constexpr auto allCases<SessionState>() {
    using S = SessionState;
    return std::array{S::idle,        S::discovering, S::connecting, S::securing,  S::awaitingApproval, S::paired,
                      S::negotiating, S::ready,       S::active,     S::suspended, S::reconnecting,     S::failed};
}

} // namespace quillsway
