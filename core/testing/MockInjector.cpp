/*
 * Records injection calls without posting them. Under the one lock, each state-changing call
 * appends a Call and updates the pointer location or the held button and modifier sets. The test
 * accessors return copies of these, taken under the same lock.
 */
#include "testing/MockInjector.hpp"

namespace quillsway {

// Answers the interface's query without recording a call, and gives the same value as location().
Point MockInjector::currentLocation() {
    std::lock_guard guard(lock_);
    return location_;
}

void MockInjector::move(Point target) {
    std::lock_guard guard(lock_);
    location_ = target;
    calls_.emplace_back(Call::Move{target});
}

void MockInjector::button(MouseButton button, ButtonAction action, std::int64_t clickCount, Point position) {
    std::lock_guard guard(lock_);
    // Any action other than down releases the button; releasing a button that is not held leaves
    // the set unchanged.
    if (action == ButtonAction::down) {
        heldButtons_.insert(button);
    } else {
        heldButtons_.erase(button);
    }
    calls_.emplace_back(Call::Button{button, action, clickCount, position});
}

// Scrolling changes no tracked state, so the recorded call is its only effect.
void MockInjector::scroll(double deltaX, double deltaY, Point position) {
    std::lock_guard guard(lock_);
    calls_.emplace_back(Call::Scroll{deltaX, deltaY, position});
}

void MockInjector::modifier(ModifierKey key, ButtonAction action) {
    std::lock_guard guard(lock_);
    if (action == ButtonAction::down) {
        heldModifiers_.insert(key);
    } else {
        heldModifiers_.erase(key);
    }
    calls_.emplace_back(Call::Modifier{key, action});
}

// Empties both held sets even if they are already empty, and the call is still recorded.
void MockInjector::releaseAll() {
    std::lock_guard guard(lock_);
    heldButtons_.clear();
    heldModifiers_.clear();
    calls_.emplace_back(Call::ReleaseAll{});
}

std::vector<MockInjector::Call> MockInjector::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void MockInjector::clearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

Point MockInjector::location() const {
    std::lock_guard guard(lock_);
    return location_;
}

std::set<MouseButton> MockInjector::heldButtons() const {
    std::lock_guard guard(lock_);
    return heldButtons_;
}

std::set<ModifierKey> MockInjector::heldModifiers() const {
    std::lock_guard guard(lock_);
    return heldModifiers_;
}

} // namespace quillsway
