#include "wayland/WlrVirtualInputSink.hpp"

#include "platform/EvdevCodes.hpp"
#include "support/Log.hpp"
#include "wayland/WaylandConnection.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <variant>

namespace quillsway {

// The keymap the virtual keyboard announces, and the modifier bits it gives our keys.
// Compiled once: the compositor only reads it.
struct WlrVirtualInputSink::Keymap {
    std::string text;
    std::array<std::uint32_t, 4> masks{}; // indexed by ModifierKey: shift, option, command, control

    static std::unique_ptr<const Keymap> compile() {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (context == nullptr) return nullptr;
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap* compiled = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        std::unique_ptr<Keymap> keymap;
        if (compiled != nullptr) {
            keymap = std::make_unique<Keymap>();
            char* text = xkb_keymap_get_as_string(compiled, XKB_KEYMAP_FORMAT_TEXT_V1);
            keymap->text = text;
            std::free(text);
            const char* modifierNames[] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_ALT, XKB_MOD_NAME_LOGO, XKB_MOD_NAME_CTRL};
            for (std::size_t i = 0; i < keymap->masks.size(); ++i) {
                const xkb_mod_index_t index = xkb_keymap_mod_get_index(compiled, modifierNames[i]);
                if (index != XKB_MOD_INVALID) keymap->masks[i] = 1u << index;
            }
            xkb_keymap_unref(compiled);
        }
        xkb_context_unref(context);
        return keymap;
    }

    std::uint32_t mask(EnumSet<ModifierKey> keys) const {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (keys.contains(static_cast<ModifierKey>(i))) bits |= masks[i];
        }
        return bits;
    }
};

// Everything that lives and dies with one compositor connection.
struct WlrVirtualInputSink::Devices {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    ~Devices() {
        if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboardManager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (pointerManager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (seat != nullptr) wl_seat_destroy(seat);
    }
};

namespace {

// Requests carry a millisecond time stamp of any fixed base.
std::uint32_t now() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Absolute positions go in 1/256 of a logical pixel, the resolution clients receive.
constexpr double subpixels = 256;

// Hands the keymap over as the protocol wants it: a file the compositor maps, NUL included.
bool sendKeymap(zwp_virtual_keyboard_v1* keyboard, const std::string& text) {
    const int file = memfd_create("quillsway-keymap", MFD_CLOEXEC);
    if (file < 0) return false;
    const std::size_t size = text.size() + 1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(file, text.c_str() + written, size - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += std::size_t(n);
    }
    // The request carries a duplicate of the descriptor.
    if (written == size) {
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file, std::uint32_t(size));
    }
    ::close(file);
    return written == size;
}

} // namespace

WlrVirtualInputSink::WlrVirtualInputSink(const std::string& displayName)
    : WaylandInputSink(displayName),
      keymap_(Keymap::compile()) {
    if (!keymap_) Log::error("Wayland: no keyboard map compiles; modifier keys are not posted");
    start();
}

WlrVirtualInputSink::~WlrVirtualInputSink() = default;

bool WlrVirtualInputSink::bindDevices(WaylandConnection& connection) {
    auto devices = std::make_unique<Devices>();
    devices->seat = static_cast<wl_seat*>(connection.bind(wl_seat_interface, 1));
    devices->pointerManager =
        static_cast<zwlr_virtual_pointer_manager_v1*>(connection.bind(zwlr_virtual_pointer_manager_v1_interface, 1));
    devices->keyboardManager =
        static_cast<zwp_virtual_keyboard_manager_v1*>(connection.bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    if (devices->seat == nullptr || devices->pointerManager == nullptr || devices->keyboardManager == nullptr) {
        Log::error("Wayland: the compositor offers no virtual pointer and keyboard; input is not posted");
        return false;
    }
    devices->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(devices->pointerManager, devices->seat);
    if (keymap_) {
        devices->keyboard =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(devices->keyboardManager, devices->seat);
        // A keyboard without a keymap must never be used: the compositor would end the connection.
        if (!sendKeymap(devices->keyboard, keymap_->text)) {
            zwp_virtual_keyboard_v1_destroy(devices->keyboard);
            devices->keyboard = nullptr;
        }
    }
    devices_ = std::move(devices);
    return true;
}

void WlrVirtualInputSink::dropDevices() { devices_.reset(); }

void WlrVirtualInputSink::postEvent(WaylandConnection& connection, const Event& event) {
    std::visit([&](const auto& value) { postEvent(connection, value); }, event);
}

void WlrVirtualInputSink::postEvent(WaylandConnection& connection, const Motion& motion) {
    // The compositor spreads the extent over the bounding box of its output layout.
    const auto bounds = connection.layoutBounds();
    if (!bounds) return;
    // The floor keeps a point clamped just inside an output's far edge on that output;
    // rounding would put it on the next one.
    const auto along = [](double value, double origin, double size) {
        return static_cast<std::uint32_t>(std::floor(std::clamp(value - origin, 0.0, size) * subpixels));
    };
    zwlr_virtual_pointer_v1_motion_absolute(
        devices_->pointer, now(), along(motion.position.x, bounds->x, bounds->width),
        along(motion.position.y, bounds->y, bounds->height), static_cast<std::uint32_t>(bounds->width * subpixels),
        static_cast<std::uint32_t>(bounds->height * subpixels));
    zwlr_virtual_pointer_v1_frame(devices_->pointer);
}

void WlrVirtualInputSink::postEvent(WaylandConnection& connection, const ButtonChange& change) {
    // A button presses where the pointer is, so the pointer goes there first.
    postEvent(connection, Motion{change.position, std::nullopt, change.modifiers});
    zwlr_virtual_pointer_v1_button(devices_->pointer, now(), evdevButton(change.button),
                                   change.action == ButtonAction::down ? WL_POINTER_BUTTON_STATE_PRESSED
                                                                       : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(devices_->pointer);
}

void WlrVirtualInputSink::postEvent(WaylandConnection& connection, const Wheel& wheel) {
    // The compositor scrolls the surface under its pointer.
    postEvent(connection, Motion{wheel.position, std::nullopt, wheel.modifiers});
    // Positive pixels scroll up or left, where the axes of Wayland grow down and right. A
    // step is sent with the pixels that complete a whole click, so wheel-minded clients
    // scroll by clicks and smooth ones by pixels.
    const auto turn = [&](std::int32_t pixels, WheelClicks& wheelClicks, std::uint32_t axis) {
        if (pixels == 0) return;
        const std::int64_t clicks = wheelClicks.add(pixels);
        const wl_fixed_t value = wl_fixed_from_int(-std::clamp(pixels, -8388607, 8388607));
        if (clicks == 0) {
            zwlr_virtual_pointer_v1_axis(devices_->pointer, now(), axis, value);
        } else {
            zwlr_virtual_pointer_v1_axis_discrete(devices_->pointer, now(), axis, value, std::int32_t(-clicks));
        }
    };
    turn(wheel.vertical, vertical_, WL_POINTER_AXIS_VERTICAL_SCROLL);
    turn(wheel.horizontal, horizontal_, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
    zwlr_virtual_pointer_v1_frame(devices_->pointer);
}

void WlrVirtualInputSink::postEvent(WaylandConnection&, const KeyChange& change) {
    // A key press of a modifier does not change the compositor's modifier state; the
    // modifiers request does, with the set held after this change.
    if (devices_->keyboard == nullptr) return;
    zwp_virtual_keyboard_v1_modifiers(devices_->keyboard, keymap_->mask(change.modifiers), 0, 0, 0);
}

void WlrVirtualInputSink::dropPartialScroll() {
    vertical_ = {};
    horizontal_ = {};
}

} // namespace quillsway
