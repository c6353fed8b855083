/*
 * Turns finger touch samples into gesture actions: positions or relative moves for one finger,
 * scrolling and a secondary tap for two, and taps or double taps on lift. Each sample goes through
 * handle, which dispatches on its phase; contacts_ holds every finger still down with its start
 * and last point, and phase_ records whether one or two fingers are tracked, or whether the engine
 * is draining until all fingers lift. Tap history outlives each gesture so the next tap can become
 * a double, and reset leaves it untouched.
 */
#include "client/FingerGestureEngine.hpp"

#include <cmath>

namespace quillsway {
namespace {

using Action = GestureAction;

// An earlier timestamp wraps to a huge span, which no limit admits.
double elapsedMs(std::uint64_t from, std::uint64_t to) { return static_cast<double>(to - from) / 1'000'000.0; }

// Deltas are halved, so a finger moving 10 by -4 scrolls 5 by -2.
Action scrollOf(double dx, double dy) { return Action{Action::Scroll{dx * 0.5, dy * 0.5}}; }

} // namespace

std::vector<GestureAction> FingerGestureEngine::handle(const TouchSample& sample) {
    switch (sample.phase) {
    case ContactPhase::began: return began(sample);
    case ContactPhase::moved: return moved(sample);
    case ContactPhase::ended: return ended(sample);
    case ContactPhase::cancelled: return cancelled(sample);
    // Hover carries no contact and changes no state.
    case ContactPhase::hover: return {};
    }
    return {};
}

void FingerGestureEngine::reset() {
    contacts_.clear();
    phase_ = Idle{};
}

std::vector<GestureAction> FingerGestureEngine::began(const TouchSample& sample) {
    contacts_[sample.id] = Contact{sample.x, sample.y, sample.x, sample.y, sample.tNs, false};
    const bool absolute = config_.mode == PointerMode::absolute;
    if (std::holds_alternative<Idle>(phase_)) {
        phase_ = Single{sample.id};
        if (absolute) return {Action{Action::Position{sample.x, sample.y, ContactPhase::began}}};
        return {};
    }
    if (const auto* single = std::get_if<Single>(&phase_)) {
        const auto first = single->id;
        // The second finger's time starts the clock for the secondary-tap limit.
        phase_ = Multi{{first, sample.id}, sample.tNs};
        // The first finger's absolute drag ends where it last was.
        const auto contact = contacts_.find(first);
        if (absolute && contact != contacts_.end()) {
            return {Action{Action::Position{contact->second.lastX, contact->second.lastY, ContactPhase::ended}}};
        }
        return {};
    }
    // A third finger, or any finger while draining, abandons the gesture; nothing more is emitted
    // until every finger has lifted.
    phase_ = Drain{};
    return {};
}

std::vector<GestureAction> FingerGestureEngine::moved(const TouchSample& sample) {
    const auto found = contacts_.find(sample.id);
    if (found == contacts_.end()) return {};
    auto& contact = found->second;
    const double dx = sample.x - contact.lastX;
    const double dy = sample.y - contact.lastY;
    contact.lastX = sample.x;
    contact.lastY = sample.y;
    // Once set, movedBeyondTap stays set even if the finger returns near its start, so wandering
    // away and back is not a tap.
    contact.movedBeyondTap = contact.movedBeyondTap ||
                             std::hypot(sample.x - contact.startX, sample.y - contact.startY) > config_.tapMaxMovement;
    const bool still = dx == 0 && dy == 0;

    if (const auto* single = std::get_if<Single>(&phase_); single && single->id == sample.id) {
        if (config_.mode == PointerMode::absolute) {
            return {Action{Action::Position{sample.x, sample.y, ContactPhase::moved}}};
        }
        if (still) return {};
        return {Action{Action::Move{dx, dy}}};
    }
    auto* multi = std::get_if<Multi>(&phase_);
    // After one finger of a pair lifts, the other's motion is ignored so lifting does not scroll.
    if (!multi || !multi->contains(sample.id) || multi->lifting) return {};
    if (!multi->scrolling) {
        // Scrolling begins only once either finger has strayed past the threshold; the crossing
        // sample scrolls by its own delta, not the whole travel so far.
        const double largest = std::max(travel(multi->ids[0]), travel(multi->ids[1]));
        multi->anyMoved = multi->anyMoved || largest > config_.tapMaxMovement;
        if (largest <= config_.scrollStartThreshold) return {};
        multi->scrolling = true;
    }
    if (still) return {};
    return {scrollOf(dx, dy)};
}

std::vector<GestureAction> FingerGestureEngine::ended(const TouchSample& sample) {
    const auto found = contacts_.find(sample.id);
    if (found == contacts_.end()) return {};
    const auto contact = found->second;
    contacts_.erase(found);

    if (const auto* single = std::get_if<Single>(&phase_); single && single->id == sample.id) {
        phase_ = Idle{};
        std::vector<GestureAction> actions;
        if (config_.mode == PointerMode::absolute) {
            actions.push_back(Action{Action::Position{sample.x, sample.y, ContactPhase::ended}});
        }
        // Only `moved` samples count as movement: the lift position does not.
        if (!contact.movedBeyondTap && elapsedMs(contact.startNs, sample.tNs) <= config_.tapMaxDurationMs) {
            // Only a single tap can become a double: history stores count 2 after a double, so
            // quick taps give 1, 2, 1.
            const bool doubled = lastTapNs_ && lastTapCount_ == 1 &&
                                 elapsedMs(*lastTapNs_, sample.tNs) <= config_.doubleTapIntervalMs &&
                                 std::hypot(sample.x - lastTapX_, sample.y - lastTapY_) <= config_.doubleTapMaxDistance;
            const std::int64_t count = doubled ? 2 : 1;
            lastTapNs_ = sample.tNs;
            lastTapX_ = sample.x;
            lastTapY_ = sample.y;
            lastTapCount_ = count;
            actions.push_back(Action{Action::Tap{count}});
        } else {
            lastTapNs_.reset();
            lastTapCount_ = 0;
        }
        return actions;
    }
    if (auto* multi = std::get_if<Multi>(&phase_)) {
        if (!multi->contains(sample.id)) {
            idleOrDrain();
            return {};
        }
        const auto other = multi->ids[0] == sample.id ? multi->ids[1] : multi->ids[0];
        // The first finger of the pair to lift only marks it as lifting; the gesture is decided
        // when the second lifts.
        if (contacts_.contains(other)) {
            multi->lifting = true;
            return {};
        }
        const bool tapped = !multi->scrolling && !multi->anyMoved &&
                            elapsedMs(multi->startNs, sample.tNs) <= config_.twoFingerTapMaxDurationMs;
        phase_ = Idle{};
        if (!tapped) return {};
        // Clearing tap history keeps the next one-finger tap from pairing with a tap made before
        // the secondary tap.
        lastTapNs_.reset();
        return {Action{Action::SecondaryTap{}}};
    }
    // Reached while draining or for a lift not matching the tracked single finger; idle returns
    // only once all fingers are up.
    if (contacts_.empty()) phase_ = Idle{};
    return {};
}

std::vector<GestureAction> FingerGestureEngine::cancelled(const TouchSample& sample) {
    if (contacts_.erase(sample.id) == 0) return {};
    // An unknown id was already gone and yields nothing; a known one abandons the gesture and
    // reports Cancel.
    idleOrDrain();
    return {Action{Action::Cancel{}}};
}

double FingerGestureEngine::travel(std::uint32_t id) const {
    const auto found = contacts_.find(id);
    // A finger already lifted counts as no travel.
    if (found == contacts_.end()) return 0;
    return std::hypot(found->second.lastX - found->second.startX, found->second.lastY - found->second.startY);
}

void FingerGestureEngine::idleOrDrain() {
    if (contacts_.empty()) {
        phase_ = Idle{};
    } else {
        phase_ = Drain{};
    }
}

} // namespace quillsway
