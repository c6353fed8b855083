/*
 * Each move is checked against the table, its effects are handed to the owner's carryOut hook, and
 * only then is it announced to the diagnostics and the owner. One connection is attached at a
 * time. Its event handler and send completions hold the owner and that connection weakly, and they
 * drop anything from a connection that is no longer current. Outgoing messages are sealed with the
 * bound session ID and the clock's time, then counted and written.
 */
#include "session/SessionLink.hpp"

namespace quillsway {

bool SessionLink::moveTo(SessionState target) {
    if (!moveWithoutAnnouncing(target)) return false;
    announce(target);
    return true;
}

bool SessionLink::moveWithoutAnnouncing(SessionState target) {
    if (!SessionStateMachine::canTransition(machine_.state(), target)) return false;
    // Because the table is checked first, transition never throws here. Effects are carried out
    // before announce, so the owner learns of the new state only after acting on it.
    hooks_.carryOut(machine_.transition(target));
    return true;
}

// What the owner is told is also what the diagnostics show, at every move and every end.
void SessionLink::announce(SessionState state) {
    diagnostics_->update([state](DiagnosticsSnapshot& snapshot) { snapshot.state = state; });
    hooks_.stateChanged(state);
}

void SessionLink::attach(std::shared_ptr<FramedConnection> connection) {
    connection_ = std::move(connection);
    inbound_.reset();
    outbound_.reset();
    sessionID_.reset();
    sendFailureReported_ = false;
    connection_->setHandler(
        [this, owner = hooks_.owner, current = std::weak_ptr(connection_)](const FramedConnection::Event& event) {
            const auto alive = owner.lock();
            const auto connection = current.lock();
            // Events are dropped once the owner is gone or once this connection has been detached
            // or replaced. A late event therefore never reaches the hooks as if it came from the
            // current connection.
            if (!alive || !connection || connection != connection_) return;
            hooks_.connectionEvent(event);
        });
}

std::shared_ptr<FramedConnection> SessionLink::detach() {
    auto detached = std::move(connection_);
    connection_.reset();
    // With the handler cleared, any further events from the released connection reach nothing.
    if (detached) detached->setHandler(nullptr);
    return detached;
}

void SessionLink::send(Message message, FramedConnection::SendCompletion then) {
    if (!connection_) return;
    const auto bytes = outbound_.seal(sessionID_, clock_->nowNs(), std::move(message));
    // When sealing yields no bytes, nothing is counted or written.
    if (!bytes) return;
    diagnostics_->recordSent(bytes->size());
    connection_->send(*bytes, [this, owner = hooks_.owner, sentOn = std::weak_ptr(connection_),
                               then = std::move(then)](const std::optional<std::string>& error) {
        // The caller's completion runs first, on every outcome, even after the owner is gone.
        if (then) then(error);
        const auto alive = owner.lock();
        if (!error || !alive) return;
        // A connection's end fails every send still queued: one report for the current
        // connection, none for one already let go.
        const auto connection = sentOn.lock();
        if (!connection || connection != connection_ || sendFailureReported_) return;
        // Only attach clears this flag.
        sendFailureReported_ = true;
        hooks_.sendFailed();
    });
}

void SessionLink::bindSession(const Uuid& sessionID) {
    sessionID_ = sessionID;
    inbound_.expectedSessionID = sessionID;
}

} // namespace quillsway
