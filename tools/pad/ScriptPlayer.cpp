/*
 * Plays a parsed script against the session coordinator on the io context. Steps run back to back
 * in the same turn until a wait, which arms a timer whose callback resumes at the next step. Touch
 * steps go through a gesture engine whose actions become pointer samples, clicks or scrolls;
 * pencil, button, scroll and modifier steps go straight to the coordinator. next_ indexes the next
 * step. stop moves it past the end and cancels the timer, so play cannot resume.
 */
#include "ScriptPlayer.hpp"

namespace quillsway {

ScriptPlayer::ScriptPlayer(asio::io_context& io, ClientSessionCoordinator& client, const MonotonicClock& clock,
                           const PadScript& script, PointerMode mode)
    : timer_(io),
      client_(client),
      clock_(clock),
      script_(script),
      mode_(mode),
      gestures_(GestureConfig{.mode = mode}) {}

void ScriptPlayer::start() { playOn(); }

void ScriptPlayer::stop() {
    stopped_ = true;
    waiting_ = false;
    // Moving the index past the end makes any later playOn return at once.
    next_ = script_.lines.size();
    timer_.cancel();
}

void ScriptPlayer::playOn() {
    while (!stopped_ && next_ < script_.lines.size()) {
        // The index advances before the step runs, so a wait is not replayed when its timer
        // resumes playOn.
        const auto& step = script_.lines[next_++].step;
        if (const auto* wait = std::get_if<PadScript::Wait>(&step)) {
            waiting_ = true;
            timer_.expires_after(wait->duration);
            timer_.async_wait([this](const asio::error_code& error) {
                // Cancellation by stop arrives as an error and is ignored; stopped_ covers a
                // completion that was already queued.
                if (error || stopped_) return;
                waiting_ = false;
                playOn();
            });
            return;
        }
        std::visit(
            [this](const auto& s) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, PadScript::Wait>) play(s);
            },
            step);
    }
}

// Only identity, kind, phase and a clock timestamp are set here; callers fill in position or
// motion.
PointerSample ScriptPlayer::sample(std::uint32_t contact, ContactKind kind, ContactPhase phase) const {
    PointerSample s;
    s.contactID = contact;
    s.kind = kind;
    s.phase = phase;
    s.tNs = clock_.nowNs();
    return s;
}

void ScriptPlayer::play(const PadScript::Touch& touch) {
    const auto actions = gestures_.handle(TouchSample{touch.id, touch.phase, touch.x, touch.y, clock_.nowNs()});
    // Each action is sent under the finger's own id.
    for (const auto& action : actions) apply(action, touch.id);
}

void ScriptPlayer::apply(const GestureAction& action, std::uint32_t contact) {
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, GestureAction::Move>) {
                auto s = sample(contact, ContactKind::finger, ContactPhase::moved);
                s.dx = a.dx;
                s.dy = a.dy;
                client_.submit(s);
            } else if constexpr (std::is_same_v<A, GestureAction::Position>) {
                auto s = sample(contact, ContactKind::finger, a.phase);
                // Absolute positions become fractions of the surface: x 256 gives 0.25, and y 384
                // gives 0.5.
                s.x = a.x / PadScript::surfaceWidth;
                s.y = a.y / PadScript::surfaceHeight;
                client_.submit(s);
            } else if constexpr (std::is_same_v<A, GestureAction::Tap>) {
                // A tap becomes a left click with the engine's click count.
                click(MouseButton::left, a.clickCount);
            } else if constexpr (std::is_same_v<A, GestureAction::Scroll>) {
                client_.sendScroll(a.dx, a.dy);
            } else if constexpr (std::is_same_v<A, GestureAction::SecondaryTap>) {
                click(MouseButton::right, 1);
            } else {
                // The contact ends without a position: nothing it started stays held.
                client_.submit(sample(contact, ContactKind::finger, ContactPhase::cancelled));
            }
        },
        action.value);
}

void ScriptPlayer::click(MouseButton button, std::int64_t count) {
    client_.sendButton(button, ButtonAction::down, count);
    client_.sendButton(button, ButtonAction::up, count);
}

void ScriptPlayer::play(const PadScript::Pencil& pencil) {
    auto s = sample(0, ContactKind::pencil, pencil.phase);
    s.pressure = pencil.pressure;
    if (mode_ == PointerMode::absolute) {
        s.x = pencil.x / PadScript::surfaceWidth;
        s.y = pencil.y / PadScript::surfaceHeight;
    } else {
        // In relative mode the pencil sends its change since the previous pencil step. A began
        // step, or the first pencil step, moves by zero. From (600, 300) to (610, 295) gives dx 10
        // and dy -5.
        const auto [lastX, lastY] =
            pencil.phase == ContactPhase::began || !lastPencil_ ? std::pair{pencil.x, pencil.y} : *lastPencil_;
        s.dx = pencil.x - lastX;
        s.dy = pencil.y - lastY;
    }
    // Recorded in both modes and after every phase, ended included.
    lastPencil_ = std::pair{pencil.x, pencil.y};
    client_.submit(s);
}

void ScriptPlayer::play(const PadScript::Button& button) {
    // No action means a click: down then up, with the same count.
    if (!button.action) return click(button.button, button.count);
    client_.sendButton(button.button, *button.action, button.count);
}

void ScriptPlayer::play(const PadScript::Scroll& scroll) { client_.sendScroll(scroll.dx, scroll.dy); }

void ScriptPlayer::play(const PadScript::Modifier& modifier) { client_.sendModifier(modifier.key, modifier.action); }

} // namespace quillsway
