#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace quillsway {

// One finger touch as the touch surface reports it; distances in the units of GestureConfig.
struct TouchSample {
    std::uint32_t id = 0; // stable from began to ended or cancelled
    ContactPhase phase = ContactPhase::began;
    double x = 0;
    double y = 0;
    std::uint64_t tNs = 0;

    friend bool operator==(const TouchSample&, const TouchSample&) = default;
};

// What finger touches mean for the pointer.
struct GestureAction {
    struct Move {
        double dx = 0;
        double dy = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Position {
        double x = 0;
        double y = 0;
        ContactPhase phase = ContactPhase::moved;
        friend bool operator==(const Position&, const Position&) = default;
    };
    struct Tap {
        std::int64_t clickCount = 1; // 1 or 2
        friend bool operator==(const Tap&, const Tap&) = default;
    };
    struct Scroll {
        double dx = 0;
        double dy = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct SecondaryTap {
        friend bool operator==(const SecondaryTap&, const SecondaryTap&) = default;
    };
    // The system took a touch away: abandon what is in progress.
    struct Cancel {
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };

    std::variant<Move, Position, Tap, Scroll, SecondaryTap, Cancel> value;

    friend bool operator==(const GestureAction&, const GestureAction&) = default;
};

struct GestureConfig {
    double tapMaxDurationMs = 250;            // touch-down to lift
    double tapMaxMovement = 12;               // from the touch-down position
    double doubleTapIntervalMs = 320;         // from the previous tap's lift
    double doubleTapMaxDistance = 40;         // from the previous tap's lift position
    double twoFingerTapMaxDurationMs = 350;   // second touch-down to the last lift
    double scrollStartThreshold = 6;          // travel of a finger of a two-finger gesture
    PointerMode mode = PointerMode::relative; // trackpad, or touch screen

    friend bool operator==(const GestureConfig&, const GestureConfig&) = default;
};

// Finger touches, in order, to pointer actions: one finger moves or positions the pointer
// and taps, two fingers scroll or tap a secondary click, a third abandons the gesture.
// Pure: every decision uses the samples' own times and the configured thresholds.
class FingerGestureEngine {
public:
    explicit FingerGestureEngine(GestureConfig config = {}) : config_(config) {}

    // The actions the sample implies, in the order they apply (none, one or two).
    std::vector<GestureAction> handle(const TouchSample& sample);
    // Forgets every finger; the memory of the last tap stays.
    void reset();
    std::size_t activeContactCount() const { return contacts_.size(); }
    const GestureConfig& config() const { return config_; }

private:
    struct Contact {
        double startX, startY;
        double lastX, lastY;
        std::uint64_t startNs;
        bool movedBeyondTap;
    };
    struct Single {
        std::uint32_t id;
    };
    struct Multi {
        std::uint32_t ids[2];  // in touch-down order
        std::uint64_t startNs; // the second finger's touch-down
        bool scrolling = false;
        bool anyMoved = false;
        bool lifting = false;
        bool contains(std::uint32_t id) const { return ids[0] == id || ids[1] == id; }
    };
    struct Idle {};
    // Ignores everything until every finger is up.
    struct Drain {};
    using Phase = std::variant<Single, Multi, Idle, Drain>;

    std::vector<GestureAction> began(const TouchSample& sample);
    std::vector<GestureAction> moved(const TouchSample& sample);
    std::vector<GestureAction> ended(const TouchSample& sample);
    std::vector<GestureAction> cancelled(const TouchSample& sample);
    double travel(std::uint32_t id) const;
    void idleOrDrain();

    GestureConfig config_;
    std::map<std::uint32_t, Contact> contacts_;
    Phase phase_ = Idle{};
    std::optional<std::uint64_t> lastTapNs_;
    double lastTapX_ = 0;
    double lastTapY_ = 0;
    std::int64_t lastTapCount_ = 0;
};

} // namespace quillsway
