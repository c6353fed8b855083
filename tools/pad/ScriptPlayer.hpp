#pragma once

#include "PadScript.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "client/FingerGestureEngine.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace quillsway {

// Plays a script into the tablet's coordinator the way a tablet app feeds it: finger
// touches through the gesture engine, the pencil and discrete input directly, waits
// on the loop's timer.
class ScriptPlayer {
public:
    ScriptPlayer(asio::io_context& io, ClientSessionCoordinator& client, const MonotonicClock& clock,
                 const PadScript& script, PointerMode mode);

    // Plays the steps up to the first wait at once, the rest as the waits pass.
    void start();
    void stop();
    bool finished() const { return next_ >= script_.lines.size() && !waiting_; }

private:
    void playOn();
    void play(const PadScript::Touch& touch);
    void play(const PadScript::Pencil& pencil);
    void play(const PadScript::Button& button);
    void play(const PadScript::Scroll& scroll);
    void play(const PadScript::Modifier& modifier);
    void apply(const GestureAction& action, std::uint32_t contact);
    void click(MouseButton button, std::int64_t count);
    PointerSample sample(std::uint32_t contact, ContactKind kind, ContactPhase phase) const;

    asio::steady_timer timer_;
    ClientSessionCoordinator& client_;
    const MonotonicClock& clock_;
    const PadScript& script_;
    PointerMode mode_;
    FingerGestureEngine gestures_;
    std::size_t next_ = 0;
    bool waiting_ = false;
    bool stopped_ = false;
    std::optional<std::pair<double, double>> lastPencil_; // surface points, for relative motion
};

} // namespace quillsway
