/*
 * Runs a second Wayland client that puts a fullscreen shared-memory surface on each output and
 * turns what its pointer and keyboard receive into text lines queued in State::events. The
 * constructor binds globals through the registry listener and does a roundtrip. It then asks each
 * output for its logical position and size through xdg-output and does a second roundtrip. Last,
 * it creates and commits one fullscreen toplevel per output; the first configure of each attaches
 * its buffer. Every listener gets either the State or a Screen that points back to it as user
 * data, and dispatchUntil drives them all while eventsUntil and arrivalOf drain the queue.
 */
#include "WaylandObserver.hpp"

#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <stdexcept>

namespace quillsway {

namespace {

// One output with the fullscreen surface that covers it.
struct Screen {
    // Back pointer so the xdg_surface configure listener, which only gets this Screen, can reach
    // State::attachBuffer and the shm global.
    WaylandObserver::State* state = nullptr;
    wl_output* output = nullptr;
    // Source of x, y, width and height, filled by describedListener during the constructor's
    // second roundtrip.
    zxdg_output_v1* described = nullptr;
    // Logical origin of the output in layout coordinates; position() adds it to surface-local
    // pointer coordinates.
    double x = 0;
    double y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    wl_surface* surface = nullptr;
    xdg_surface* shell = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    // Set once the compositor reports the surface entered this screen's own output; never cleared,
    // and the constructor waits until it is true for every screen.
    bool shown = false;
};

// Ten significant digits in the default stream format, so 100 prints as "100" and 100.5 as
// "100.5", matching what arrivesAt parses back.
std::string number(double value) {
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

// Surface-local fixed-point coordinates shifted by the output's origin: a screen at x 1920 with
// the pointer at 10.5,20 gives "1930.5,20".
std::string position(const Screen& screen, wl_fixed_t x, wl_fixed_t y) {
    return number(screen.x + wl_fixed_to_double(x)) + "," + number(screen.y + wl_fixed_to_double(y));
}

// Codes other than these three are written as their decimal number.
std::string buttonName(std::uint32_t code) {
    switch (code) {
    case BTN_LEFT: return "left";
    case BTN_RIGHT: return "right";
    case BTN_MIDDLE: return "middle";
    }
    return std::to_string(code);
}

// Any axis other than vertical scroll is reported as horizontal.
const char* axisName(std::uint32_t axis) { return axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical" : "horizontal"; }

} // namespace

struct WaylandObserver::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    zxdg_output_manager_v1* outputs = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    // Created with the State and released in the destructor; each keymap the compositor sends is
    // compiled in it.
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    std::vector<std::unique_ptr<Screen>> screens;
    // Screen under the pointer; null before any enter, after a leave, or after entering a surface
    // not made here, and while null, motion is not recorded.
    Screen* pointerOn = nullptr;
    // First-in first-out text events, appended by listeners during dispatch and removed by
    // eventsUntil and arrivalOf.
    std::deque<std::string> events;

    // Linear search over the screens; null for a surface this client did not create.
    Screen* screenOf(wl_surface* surface) {
        for (const auto& screen : screens) {
            if (screen->surface == surface) return screen.get();
        }
        return nullptr;
    }

    // One XRGB8888 buffer of width * 4 bytes per row: a 1920x1080 screen gives stride 7680 and
    // 8294400 bytes. ftruncate zero-fills the memfd and nothing writes pixels, so the surface is
    // black. The pool and the descriptor go right after the buffer is made; the buffer keeps its
    // memory. Throws when the memory cannot be had.
    void attachBuffer(Screen& screen) {
        const std::int32_t stride = screen.width * 4;
        const std::int32_t size = stride * screen.height;
        const int file = memfd_create("observer", MFD_CLOEXEC);
        if (file < 0 || ftruncate(file, size) != 0) throw std::runtime_error("observer: no buffer memory");
        wl_shm_pool* pool = wl_shm_create_pool(shm, file, size);
        screen.buffer = wl_shm_pool_create_buffer(pool, 0, screen.width, screen.height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        ::close(file);
        // Attaches only; the configure listener commits right after.
        wl_surface_attach(screen.surface, screen.buffer, 0, 0);
    }
};

namespace {

using State = WaylandObserver::State;

// Reads listener user data; which cast is right depends on what was passed when that listener was
// added.
State& stateOf(void* data) { return *static_cast<State*>(data); }
Screen& screenOf(void* data) { return *static_cast<Screen*>(data); }

// Only logical position and size are kept; done, name and description are ignored.
const zxdg_output_v1_listener describedListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            screenOf(data).x = x;
            screenOf(data).y = y;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
            screenOf(data).width = width;
            screenOf(data).height = height;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

const wl_surface_listener surfaceListener = {
    .enter =
        [](void* data, wl_surface*, wl_output* output) {
            // Enter events for other outputs are ignored, so a surface shown on the wrong output
            // does not count.
            if (screenOf(data).output == output) screenOf(data).shown = true;
        },
    .leave = [](void*, wl_surface*, wl_output*) {},
};

const xdg_surface_listener shellSurfaceListener = {
    .configure =
        [](void* data, xdg_surface* shell, std::uint32_t serial) {
            // The configure must be acknowledged before the commit that answers it.
            auto& screen = screenOf(data);
            xdg_surface_ack_configure(shell, serial);
            // Only the first configure attaches a buffer; later ones just acknowledge and commit
            // again.
            if (screen.buffer == nullptr) screen.state->attachBuffer(screen);
            wl_surface_commit(screen.surface);
        },
};

// Toplevel size hints are ignored; the buffer size comes from the xdg-output logical size instead.
const xdg_toplevel_listener toplevelListener = {
    .configure = [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    .close = [](void*, xdg_toplevel*) {},
    .configure_bounds = nullptr, // not sent at the version bound
    .wm_capabilities = nullptr,
};

// Answers each ping so the compositor keeps treating this client as responsive.
const xdg_wm_base_listener shellListener = {
    .ping = [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

const wl_pointer_listener pointerListener = {
    .enter =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
            auto& state = stateOf(data);
            state.pointerOn = state.screenOf(surface);
            // Entering a surface not made here leaves pointerOn null and records nothing.
            if (state.pointerOn != nullptr) state.events.push_back("enter " + position(*state.pointerOn, x, y));
        },
    .leave =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
            // Leave is recorded for any surface, including ones not made here.
            stateOf(data).pointerOn = nullptr;
            stateOf(data).events.push_back("leave");
        },
    .motion =
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
            auto& state = stateOf(data);
            if (state.pointerOn != nullptr) state.events.push_back("motion " + position(*state.pointerOn, x, y));
        },
    .button =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t pressed) {
            // Buttons are recorded whether or not the pointer is over one of these surfaces; any
            // state other than pressed counts as release.
            stateOf(data).events.push_back((pressed == WL_POINTER_BUTTON_STATE_PRESSED ? "press " : "release ") +
                                           buttonName(button));
        },
    .axis =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
            // Continuous scroll amount, e.g. "axis vertical -53".
            stateOf(data).events.push_back(std::string("axis ") + axisName(axis) + " " +
                                           number(wl_fixed_to_double(value)));
        },
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete =
        [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t steps) {
            // Wheel steps, e.g. "discrete vertical -1".
            stateOf(data).events.push_back(std::string("discrete ") + axisName(axis) + " " + std::to_string(steps));
        },
    .axis_value120 = nullptr, // not sent at the version bound
};

const wl_keyboard_listener keyboardListener = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t, std::int32_t file, std::uint32_t size) {
            auto& state = stateOf(data);
            // The keymap arrives as a file descriptor holding text; it is mapped read-only and
            // closed at once, and if mapping fails the previous keymap stays.
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
            ::close(file);
            if (text == MAP_FAILED) return;
            // Replaces any earlier keymap; if compiling fails, keymap becomes null and later
            // modifier events print "none".
            if (state.keymap != nullptr) xkb_keymap_unref(state.keymap);
            state.keymap = xkb_keymap_new_from_string(state.xkb, static_cast<const char*>(text),
                                                      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
        },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t) {
            auto& state = stateOf(data);
            // Held, latched and locked modifiers are merged, so a locked Caps Lock counts the same
            // as a held one.
            const std::uint32_t mask = depressed | latched | locked;
            std::string names;
            // Bit i names modifier index i of the keymap: if index 0 is Shift and index 6 is Mod4,
            // a mask of 0x41 gives "Shift+Mod4". Without a keymap the loop does not run and the
            // mask is reported as "none".
            for (std::uint32_t i = 0; i < 32 && state.keymap != nullptr; ++i) {
                if ((mask & (1u << i)) == 0) continue;
                const char* name = xkb_keymap_mod_get_name(state.keymap, i);
                names += (names.empty() ? "" : "+") + std::string(name != nullptr ? name : "?");
            }
            state.events.push_back("modifiers " + (names.empty() ? std::string("none") : names));
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// Input devices come and go with the compositor's; a pointer asked for before the seat had
// one would stay inert.
const wl_seat_listener seatListener = {
    .capabilities =
        [](void* data, wl_seat* seat, std::uint32_t capabilities) {
            auto& state = stateOf(data);
            // Only the first pointer and keyboard are requested; a capability that later
            // disappears does not release them.
            if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && state.pointer == nullptr) {
                state.pointer = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(state.pointer, &pointerListener, &state);
            }
            if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && state.keyboard == nullptr) {
                state.keyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(state.keyboard, &keyboardListener, &state);
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener registryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto& state = stateOf(data);
            const auto is = [interface](const wl_interface& known) { return std::strcmp(interface, known.name) == 0; };
            if (is(wl_compositor_interface)) {
                state.compositor =
                    static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
            } else if (is(wl_shm_interface)) {
                state.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
            } else if (is(xdg_wm_base_interface)) {
                state.shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
                xdg_wm_base_add_listener(state.shell, &shellListener, &state);
            } else if (is(wl_seat_interface) && state.seat == nullptr) {
                state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
                wl_seat_add_listener(state.seat, &seatListener, &state);
            } else if (is(zxdg_output_manager_v1_interface)) {
                state.outputs = static_cast<zxdg_output_manager_v1*>(
                    wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 3));
            } else if (is(wl_output_interface)) {
                // Each output becomes a Screen; its xdg-output is asked for later in the
                // constructor, because the output manager may be announced after the outputs.
                auto screen = std::make_unique<Screen>();
                screen->state = &state;
                screen->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 3));
                state.screens.push_back(std::move(screen));
            }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

} // namespace

WaylandObserver::WaylandObserver(const std::string& socket) : state_(std::make_unique<State>()) {
    auto& state = *state_;
    state.display = wl_display_connect(socket.c_str());
    if (state.display == nullptr) throw std::runtime_error("observer: no compositor at " + socket);
    state.registry = wl_display_get_registry(state.display);
    wl_registry_add_listener(state.registry, &registryListener, &state);
    // Delivers the registry's globals, so the check below sees every one bound.
    wl_display_roundtrip(state.display);
    // A seat is not required: without one the client still shows its surfaces but records no
    // input.
    if (state.compositor == nullptr || state.shm == nullptr || state.shell == nullptr || state.outputs == nullptr) {
        throw std::runtime_error("observer: the compositor lacks a global it needs");
    }
    for (const auto& screen : state.screens) {
        screen->described = zxdg_output_manager_v1_get_xdg_output(state.outputs, screen->output);
        zxdg_output_v1_add_listener(screen->described, &describedListener, screen.get());
    }
    // Brings each output's logical position and size, which attachBuffer needs before the first
    // configure.
    wl_display_roundtrip(state.display);
    for (const auto& screen : state.screens) {
        screen->surface = wl_compositor_create_surface(state.compositor);
        wl_surface_add_listener(screen->surface, &surfaceListener, screen.get());
        screen->shell = xdg_wm_base_get_xdg_surface(state.shell, screen->surface);
        xdg_surface_add_listener(screen->shell, &shellSurfaceListener, screen.get());
        screen->toplevel = xdg_surface_get_toplevel(screen->shell);
        xdg_toplevel_add_listener(screen->toplevel, &toplevelListener, screen.get());
        // Fullscreen on this screen's own output; the commit without a buffer asks the compositor
        // for the first configure.
        xdg_toplevel_set_fullscreen(screen->toplevel, screen->output);
        wl_surface_commit(screen->surface);
    }
    // A compositor on a loaded machine takes seconds to show new surfaces; only a failure
    // waits the whole bound.
    const bool shown = dispatchUntil(
        [&] {
            // With no outputs, all_of is true at once and the constructor succeeds with no
            // surfaces.
            return std::all_of(state.screens.begin(), state.screens.end(),
                               [](const auto& screen) { return screen->shown; });
        },
        std::chrono::seconds(30));
    if (!shown) throw std::runtime_error("observer: its surfaces were not shown on every output");
}

// Destroys each object before the one it came from and disconnects last.
WaylandObserver::~WaylandObserver() {
    auto& state = *state_;
    for (const auto& screen : state.screens) {
        if (screen->buffer != nullptr) wl_buffer_destroy(screen->buffer);
        if (screen->toplevel != nullptr) xdg_toplevel_destroy(screen->toplevel);
        if (screen->shell != nullptr) xdg_surface_destroy(screen->shell);
        if (screen->surface != nullptr) wl_surface_destroy(screen->surface);
        if (screen->described != nullptr) zxdg_output_v1_destroy(screen->described);
        // Every screen was bound from an output global, so its output is released unconditionally.
        wl_output_release(screen->output);
    }
    if (state.pointer != nullptr) wl_pointer_release(state.pointer);
    if (state.keyboard != nullptr) wl_keyboard_release(state.keyboard);
    if (state.seat != nullptr) wl_seat_release(state.seat);
    if (state.outputs != nullptr) zxdg_output_manager_v1_destroy(state.outputs);
    if (state.shell != nullptr) xdg_wm_base_destroy(state.shell);
    if (state.shm != nullptr) wl_shm_destroy(state.shm);
    if (state.compositor != nullptr) wl_compositor_destroy(state.compositor);
    wl_registry_destroy(state.registry);
    if (state.keymap != nullptr) xkb_keymap_unref(state.keymap);
    xkb_context_unref(state.xkb);
    wl_display_disconnect(state.display);
}

// Moves events one at a time, so those after the accepted one stay queued for the next call. On
// timeout, the events already taken are still removed from the queue even though the result is
// empty.
std::vector<std::string> WaylandObserver::eventsUntil(const std::function<bool(const std::string&)>& last,
                                                      std::chrono::milliseconds patience) {
    std::vector<std::string> events;
    const bool found = dispatchUntil(
        [&] {
            while (!state_->events.empty()) {
                events.push_back(std::move(state_->events.front()));
                state_->events.pop_front();
                if (last(events.back())) return true;
            }
            return false;
        },
        patience);
    return found ? events : std::vector<std::string>{};
}

// The time recorded is when this check drained the queue after a dispatch, not a timestamp carried
// by the event; events before the match are dropped, and those after it stay queued.
std::optional<std::chrono::steady_clock::time_point>
WaylandObserver::arrivalOf(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds patience) {
    std::optional<std::chrono::steady_clock::time_point> arrival;
    dispatchUntil(
        [&] {
            const auto read = std::chrono::steady_clock::now();
            while (!state_->events.empty()) {
                const bool found = wanted(state_->events.front());
                state_->events.pop_front();
                if (found) {
                    arrival = read;
                    return true;
                }
            }
            return false;
        },
        patience);
    return arrival;
}

// Blocks for one roundtrip and dispatches what came; the queued text is left for eventsUntil and
// arrivalOf.
void WaylandObserver::catchUp() { wl_display_roundtrip(state_->display); }

// The condition is checked before each wait, so if it already holds no I/O happens; returns false
// on timeout or on a connection error.
bool WaylandObserver::dispatchUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + patience;
    wl_display* display = state_->display;
    while (!condition()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms) return false;
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        // Sends pending requests, such as acknowledgements and pongs, before waiting for the
        // compositor's answer.
        wl_display_flush(display);
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        // On timeout or poll error the prepared read must be cancelled so the next prepare_read
        // succeeds.
        if (::poll(&readable, 1, static_cast<int>(left.count())) > 0) {
            if (wl_display_read_events(display) < 0) return false;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return false;
    }
    return true;
}

// Parses either "motion" or "enter" lines; others such as "leave" are rejected. With x 100, y 200
// and within 1, "motion 100.5,200" is accepted and "motion 101.5,200" is not.
std::function<bool(const std::string&)> arrivesAt(double x, double y, double within) {
    return [x, y, within](const std::string& event) {
        double atX = 0;
        double atY = 0;
        const bool arrival = std::sscanf(event.c_str(), "motion %lf,%lf", &atX, &atY) == 2 ||
                             std::sscanf(event.c_str(), "enter %lf,%lf", &atX, &atY) == 2;
        return arrival && std::abs(atX - x) <= within && std::abs(atY - y) <= within;
    };
}

} // namespace quillsway
