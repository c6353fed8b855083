#pragma once

namespace quillsway {

// What the owner of a session state machine must carry out after a move.
enum class SessionEffect {
    releaseAll,
    clearQueues,
    startHeartbeat,
    stopHeartbeat,
    closeConnection,
};

} // namespace quillsway
