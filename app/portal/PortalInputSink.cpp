#include "portal/PortalInputSink.hpp"

#include "platform/EvdevCodes.hpp"

#include <variant>

namespace quillsway {

PortalInputSink::PortalInputSink(std::shared_ptr<RemoteDesktopPortal> portal, Units units)
    : portal_(std::move(portal)),
      units_(units) {}

void PortalInputSink::post(const Event& event) {
    std::visit([this](const auto& value) { post(value); }, event);
}

void PortalInputSink::post(const Motion& motion) {
    const auto pixel = streamPixel(portal_->streams(), motion.position);
    if (!pixel) return;
    portal_->pointerMotionAbsolute(pixel->node, pixel->x, pixel->y);
    if (pixel->beyond != Point{}) portal_->pointerMotion(pixel->beyond.x, pixel->beyond.y);
}

void PortalInputSink::post(const ButtonChange& change) {
    // A button presses where the pointer is, so the pointer goes there first.
    post(Motion{change.position, std::nullopt, change.modifiers});
    portal_->pointerButton(static_cast<std::int32_t>(evdevButton(change.button)), change.action == ButtonAction::down);
}

void PortalInputSink::post(const Wheel& wheel) {
    // The desktop scrolls the window under its pointer. Positive pixels scroll up or left.
    post(Motion{wheel.position, std::nullopt, wheel.modifiers});
    if (units_ == Units::kde) {
        // Plasma turns the vertical axis over, not the horizontal one.
        portal_->pointerAxis(-wheel.horizontal, wheel.vertical);
        return;
    }
    const auto turn = [&](std::int32_t pixels, WheelClicks& clicks, RemoteDesktopInput::Axis axis) {
        if (pixels == 0) return;
        if (const auto whole = clicks.add(pixels); whole != 0)
            portal_->pointerAxisDiscrete(axis, static_cast<std::int32_t>(-whole));
    };
    turn(wheel.vertical, vertical_, RemoteDesktopInput::Axis::vertical);
    turn(wheel.horizontal, horizontal_, RemoteDesktopInput::Axis::horizontal);
}

void PortalInputSink::post(const KeyChange& change) {
    portal_->keyboardKeycode(static_cast<std::int32_t>(evdevKey(change.key)), change.action == ButtonAction::down);
}

void PortalInputSink::dropPartialScroll() {
    vertical_ = {};
    horizontal_ = {};
}

} // namespace quillsway
