#include "wayland/KWinFakeInputSink.hpp"

#include "platform/EvdevCodes.hpp"
#include "support/Log.hpp"
#include "wayland/WaylandConnection.hpp"

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace quillsway {

namespace {

// Absolute motion and keys came with these versions.
constexpr std::uint32_t absoluteVersion = 3;
constexpr std::uint32_t keyboardVersion = 4;

// KWin rounds a position to the nearest whole logical pixel, also on a scaled output, which
// would put a point clamped just inside an output's far edge on the next output: the sink hands
// it the floor.
wl_fixed_t pixel(double value) {
    return wl_fixed_from_int(static_cast<int>(std::floor(std::clamp(value, -8388607.0, 8388607.0))));
}

std::uint32_t pressState(ButtonAction action) {
    return action == ButtonAction::down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
}

} // namespace

void KWinFakeInputSink::Release::operator()(org_kde_kwin_fake_input* input) const {
    org_kde_kwin_fake_input_destroy(input);
}

KWinFakeInputSink::KWinFakeInputSink(const std::string& displayName) : WaylandInputSink(displayName) { start(); }

KWinFakeInputSink::~KWinFakeInputSink() = default;

bool KWinFakeInputSink::bindDevices(WaylandConnection& connection) {
    input_.reset(
        static_cast<org_kde_kwin_fake_input*>(connection.bind(org_kde_kwin_fake_input_interface, keyboardVersion)));
    if (!input_) {
        Log::error("KWin: the compositor offers this program no fake input (its desktop file grants it); input is "
                   "not posted");
        return false;
    }
    if (org_kde_kwin_fake_input_get_version(input_.get()) < absoluteVersion) {
        Log::error("KWin: the compositor's fake input has no absolute motion; input is not posted");
        input_.reset();
        return false;
    }
    org_kde_kwin_fake_input_authenticate(input_.get(), "Quillsway Computer",
                                         "A paired tablet drives the pointer and the modifier keys");
    return true;
}

void KWinFakeInputSink::dropDevices() { input_.reset(); }

void KWinFakeInputSink::postEvent(WaylandConnection& connection, const Event& event) {
    std::visit([&](const auto& value) { postEvent(connection, value); }, event);
}

void KWinFakeInputSink::postEvent(WaylandConnection&, const Motion& motion) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input_.get(), pixel(motion.position.x), pixel(motion.position.y));
}

void KWinFakeInputSink::postEvent(WaylandConnection& connection, const ButtonChange& change) {
    // A button presses where the pointer is, so the pointer goes there first.
    postEvent(connection, Motion{change.position, std::nullopt, change.modifiers});
    org_kde_kwin_fake_input_button(input_.get(), evdevButton(change.button), pressState(change.action));
}

void KWinFakeInputSink::postEvent(WaylandConnection& connection, const Wheel& wheel) {
    // The compositor scrolls the surface under its pointer. Positive pixels scroll up or
    // left, where the axes of Wayland grow down and right.
    postEvent(connection, Motion{wheel.position, std::nullopt, wheel.modifiers});
    const auto turn = [&](std::int32_t pixels, std::uint32_t axis) {
        if (pixels != 0)
            org_kde_kwin_fake_input_axis(input_.get(), axis, wl_fixed_from_int(-std::clamp(pixels, -8388607, 8388607)));
    };
    turn(wheel.vertical, WL_POINTER_AXIS_VERTICAL_SCROLL);
    turn(wheel.horizontal, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
}

void KWinFakeInputSink::postEvent(WaylandConnection&, const KeyChange& change) {
    if (org_kde_kwin_fake_input_get_version(input_.get()) < keyboardVersion) return;
    org_kde_kwin_fake_input_keyboard_key(input_.get(), evdevKey(change.key), pressState(change.action));
}

} // namespace quillsway
