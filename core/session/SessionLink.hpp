#pragma once

#include "protocol/InboundSequencer.hpp"
#include "protocol/Message.hpp"
#include "protocol/OutboundSequencer.hpp"
#include "protocol/Uuid.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "session/MonotonicClock.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionStateMachine.hpp"
#include "transport/FramedConnection.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillsway {

// What both coordinators do alike with their session: hold its state and the one
// connection it runs on, number and encode what leaves and number-check what arrives,
// count both in the diagnostics, and tell the owner of each move. The owner carries
// out the moves' effects and decides what a failed send or an impossible move means.
// Runs on the owner's queue; the owner's hooks run only while the owner lives.
class SessionLink {
public:
    struct Hooks {
        // Guards the hooks that run later, from the connection.
        std::weak_ptr<const void> owner;
        // Events of the current connection only.
        std::function<void(const FramedConnection::Event&)> connectionEvent;
        // Once per connection, at its first send that fails while it is current.
        std::function<void()> sendFailed;
        std::function<void(const std::vector<SessionEffect>&)> carryOut;
        std::function<void(SessionState)> stateChanged;
    };

    SessionLink(std::shared_ptr<DiagnosticsRecorder> diagnostics, std::shared_ptr<const MonotonicClock> clock)
        : diagnostics_(std::move(diagnostics)),
          clock_(std::move(clock)) {}

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    SessionState state() const { return machine_.state(); }
    // Carries out the move and announces it; false, with nothing done, when the table forbids it.
    bool moveTo(SessionState target);
    // The same, for an owner that has more to report before the new state.
    bool moveWithoutAnnouncing(SessionState target);
    // Back to idle from anywhere, effects carried out; announcing it is the caller's choice.
    void reset() { hooks_.carryOut(machine_.reset()); }
    void announce(SessionState state);

    // Makes `connection` the session's, with fresh numbering on both ways; it starts
    // nothing. The previous one, if any, must have been detached.
    void attach(std::shared_ptr<FramedConnection> connection);
    // Lets the connection go, its events no longer reported; closing it is the caller's.
    std::shared_ptr<FramedConnection> detach();
    const std::shared_ptr<FramedConnection>& connection() const { return connection_; }

    // Seals `message` for the current connection; `then` runs when it is written or refused.
    void send(Message message, FramedConnection::SendCompletion then = {});

    InboundSequencer& inbound() { return inbound_; }
    const std::optional<Uuid>& sessionID() const { return sessionID_; }
    // Outbound envelopes carry it and inbound input must match it from now on.
    void bindSession(const Uuid& sessionID);

private:
    std::shared_ptr<DiagnosticsRecorder> diagnostics_;
    std::shared_ptr<const MonotonicClock> clock_;
    Hooks hooks_;
    SessionStateMachine machine_;
    std::shared_ptr<FramedConnection> connection_;
    InboundSequencer inbound_;
    OutboundSequencer outbound_;
    std::optional<Uuid> sessionID_;
    bool sendFailureReported_ = false;
};

} // namespace quillsway
