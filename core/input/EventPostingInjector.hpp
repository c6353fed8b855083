#pragma once

#include "input/InputInjector.hpp"
#include "protocol/EnumSet.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quillsway {

// The injector that reaches the real input stream. It keeps what the system cannot tell it
// reliably — the buttons and keys it pressed, where it last put the pointer, the scroll
// fractions not yet posted — and posts through a platform sink: drags while a button is
// held, never two downs of one button in a row, whole scroll units only, and a release
// of everything it holds on request. Held sets change as if every event arrived, so a
// later releaseAll always sends the matching releases.
class EventPostingInjector final : public InputInjector {
public:
    // The platform's end. Every event carries the modifier keys this injector holds at the
    // moment it is posted (a key event's own change already applied); the platform adds
    // the keys physically held where its events carry modifier state.
    class Sink {
    public:
        // Pointer motion; `dragged` is the button the motion drags, if any.
        struct Motion {
            Point position;
            std::optional<MouseButton> dragged;
            EnumSet<ModifierKey> modifiers;
            friend bool operator==(const Motion&, const Motion&) = default;
        };
        // The click count is the click state of the event: 2 on the down of a double click.
        struct ButtonChange {
            MouseButton button = MouseButton::left;
            ButtonAction action = ButtonAction::down;
            std::int64_t clickCount = 1;
            Point position;
            EnumSet<ModifierKey> modifiers;
            friend bool operator==(const ButtonChange&, const ButtonChange&) = default;
        };
        // Whole points on two wheels; never both zero.
        struct Wheel {
            std::int32_t vertical = 0;
            std::int32_t horizontal = 0;
            Point position;
            EnumSet<ModifierKey> modifiers;
            friend bool operator==(const Wheel&, const Wheel&) = default;
        };
        struct KeyChange {
            ModifierKey key = ModifierKey::shift;
            ButtonAction action = ButtonAction::down;
            EnumSet<ModifierKey> modifiers;
            friend bool operator==(const KeyChange&, const KeyChange&) = default;
        };
        using Event = std::variant<Motion, ButtonChange, Wheel, KeyChange>;

        virtual ~Sink() = default;

        // Where the system pointer is, if the system can say. Called from any thread, also
        // while another thread is posting.
        virtual std::optional<Point> pointerLocation() = 0;

        // Posts one event; one that cannot be made is dropped without error. Calls are
        // serialised by the injector and must not call back into it.
        virtual void post(const Event& event) = 0;

        // Forgets the part of a wheel click it has counted but not posted, so that a new
        // session's first scroll clicks no earlier than its own pixels say. Called by
        // releaseAll, serialised like post.
        virtual void dropPartialScroll() {}
    };

    // Throws std::invalid_argument for a null sink. The pointer starts where the system
    // has it, or at (0, 0) when that cannot be read.
    explicit EventPostingInjector(std::shared_ptr<Sink> sink);

    // Asks the system without holding the lock; the last position given to move or button
    // when the system cannot say.
    Point currentLocation() override;
    void move(Point target) override;
    void button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) override;
    void scroll(double deltaX, double deltaY, Point position) override;
    void modifier(ModifierKey key, ButtonAction action) override;
    void releaseAll() override;

    // How many buttons and modifier keys it holds down now.
    struct Held {
        std::size_t buttons = 0;
        std::size_t modifiers = 0;
        friend bool operator==(const Held&, const Held&) = default;
    };
    Held held();

private:
    void postButton(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position);

    const std::shared_ptr<Sink> sink_;
    std::mutex lock_;
    EnumSet<MouseButton> heldButtons_;
    EnumSet<ModifierKey> heldModifiers_;
    Point lastPoint_;
    double scrollRemainderX_ = 0;
    double scrollRemainderY_ = 0;
};

} // namespace quillsway
