#pragma once

#include "input/InputInjector.hpp"

#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillsway {

// An injector that posts nothing: it remembers every state-changing call and the held
// buttons and keys those calls imply, so session logic runs without touching the system.
// Safe to use from any thread; every operation and every read holds the one lock.
class MockInjector final : public InputInjector {
public:
    // One recorded call.
    class Call {
    public:
        struct Move {
            Point target;
            friend bool operator==(const Move&, const Move&) = default;
        };
        struct Button {
            MouseButton button = MouseButton::left;
            ButtonAction action = ButtonAction::down;
            std::int64_t clickCount = 1;
            Point position;
            friend bool operator==(const Button&, const Button&) = default;
        };
        struct Scroll {
            double deltaX = 0;
            double deltaY = 0;
            Point position;
            friend bool operator==(const Scroll&, const Scroll&) = default;
        };
        struct Modifier {
            ModifierKey key = ModifierKey::shift;
            ButtonAction action = ButtonAction::down;
            friend bool operator==(const Modifier&, const Modifier&) = default;
        };
        struct ReleaseAll {
            friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
        };

        using Payload = std::variant<Move, Button, Scroll, Modifier, ReleaseAll>;

        // Built from any one case: Call c = Call::Move{{1, 2}};
        template <typename T>
        requires std::is_constructible_v<Payload, T&&> Call(T&& payload) : payload_(std::forward<T>(payload)) {}

        const Payload& payload() const { return payload_; }

        // The case if it is a T, else null.
        template <typename T>
        const T* get() const {
            return std::get_if<T>(&payload_);
        }

        friend bool operator==(const Call&, const Call&) = default;

    private:
        Payload payload_;
    };

    Point currentLocation() override;
    void move(Point target) override;
    void button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) override;
    void scroll(double deltaX, double deltaY, Point position) override;
    void modifier(ModifierKey key, ButtonAction action) override;
    void releaseAll() override;

    // Every call received, oldest first.
    std::vector<Call> calls() const;
    // Forgets the calls; the location and the held sets stay.
    void clearCalls();

    Point location() const;
    std::set<MouseButton> heldButtons() const;
    std::set<ModifierKey> heldModifiers() const;

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    Point location_{100, 100};
    std::set<MouseButton> heldButtons_;
    std::set<ModifierKey> heldModifiers_;
};

} // namespace quillsway
