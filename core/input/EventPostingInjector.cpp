/*
 * Turns injector calls into platform sink events while recording, under one mutex, the buttons and
 * modifier keys it pressed, the last pointer position and the scroll fractions still owed. Each
 * posting method updates that record as it posts, so events carry the current modifiers and
 * releaseAll can undo exactly what was pressed. Scroll deltas accumulate per axis, and only whole
 * units reach the sink.
 */
#include "input/EventPostingInjector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quillsway {

namespace {

// Adds the delta to the fraction carried over and takes out the whole units, toward zero.
// A delta that is not a number adds nothing, so it cannot poison later scrolls; whole
// units beyond what a wheel event holds are dropped.
std::int32_t takeWholeUnits(double delta, double& remainder) {
    // Example: remainder 0.4 and delta 1.9 give amount 2.3, so 2 is returned and about 0.3
    // carried; -1.7 from zero returns -1 and carries -0.7, so the fraction keeps its sign.
    const double amount = remainder + (std::isfinite(delta) ? delta : 0.0);
    const double whole = std::trunc(amount);
    remainder = amount - whole;
    using Limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(std::clamp(whole, double{Limits::min()}, double{Limits::max()}));
}

// Visits members by numeric value from 0 upward; the set is taken by copy, so the visitor may
// change the set it came from.
template <typename E, typename Visit>
void forEachMember(EnumSet<E> set, Visit&& visit) {
    for (std::size_t i = 0; i < EnumSet<E>::caseCount; ++i) {
        const auto member = static_cast<E>(i);
        if (set.contains(member)) visit(member);
    }
}

} // namespace

EventPostingInjector::EventPostingInjector(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {
    if (!sink_) throw std::invalid_argument("EventPostingInjector: no sink");
    lastPoint_ = sink_->pointerLocation().value_or(Point{0, 0});
}

Point EventPostingInjector::currentLocation() {
    if (const auto location = sink_->pointerLocation()) return *location;
    std::lock_guard guard(lock_);
    return lastPoint_;
}

void EventPostingInjector::move(Point target) {
    std::lock_guard guard(lock_);
    lastPoint_ = target;
    std::optional<MouseButton> dragged;
    // The first held button in this fixed order is reported as dragged: with right and middle
    // held, the motion drags right.
    for (const auto button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
        if (heldButtons_.contains(button)) {
            dragged = button;
            break;
        }
    }
    sink_->post(Sink::Motion{target, dragged, heldModifiers_});
}

void EventPostingInjector::button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) {
    std::lock_guard guard(lock_);
    lastPoint_ = position;
    if (action == ButtonAction::up) {
        // Erased before posting, so an up of a button that is not held still reaches the sink.
        heldButtons_.erase(button);
        postButton(button, ButtonAction::up, clickCount, position);
        return;
    }
    // The system must never see two downs of one button in a row.
    if (heldButtons_.contains(button)) postButton(button, ButtonAction::up, clickCount, position);
    heldButtons_.insert(button);
    postButton(button, ButtonAction::down, clickCount, position);
}

void EventPostingInjector::scroll(double deltaX, double deltaY, Point position) {
    std::lock_guard guard(lock_);
    const auto horizontal = takeWholeUnits(deltaX, scrollRemainderX_);
    const auto vertical = takeWholeUnits(deltaY, scrollRemainderY_);
    // The fractions stay carried, so a later scroll may complete the unit.
    if (horizontal == 0 && vertical == 0) return;
    sink_->post(Sink::Wheel{vertical, horizontal, position, heldModifiers_});
}

void EventPostingInjector::modifier(ModifierKey key, ButtonAction action) {
    std::lock_guard guard(lock_);
    if (action == ButtonAction::down) {
        heldModifiers_.insert(key);
    } else {
        heldModifiers_.erase(key);
    }
    sink_->post(Sink::KeyChange{key, action, heldModifiers_});
}

EventPostingInjector::Held EventPostingInjector::held() {
    std::lock_guard guard(lock_);
    return {heldButtons_.size(), heldModifiers_.size()};
}

void EventPostingInjector::releaseAll() {
    std::lock_guard guard(lock_);
    // Buttons first, while the modifiers they were pressed with still apply.
    forEachMember(heldButtons_, [this](MouseButton button) { postButton(button, ButtonAction::up, 1, lastPoint_); });
    heldButtons_.clear();
    // Each key is erased before its up is posted, so every KeyChange reports only the keys still
    // held after it.
    forEachMember(heldModifiers_, [this](ModifierKey key) {
        heldModifiers_.erase(key);
        sink_->post(Sink::KeyChange{key, ButtonAction::up, heldModifiers_});
    });
    // Zeroing these and the sink's partial click makes the next scroll count from nothing.
    scrollRemainderX_ = 0;
    scrollRemainderY_ = 0;
    sink_->dropPartialScroll();
}

void EventPostingInjector::postButton(MouseButton button, ButtonAction action, std::int64_t clickCount,
                                      Point position) {
    sink_->post(Sink::ButtonChange{button, action, clickCount, position, heldModifiers_});
}

} // namespace quillsway
