/*
 * Opens a Wayland client connection, binds the first announced wl_seat at version 1 and the
 * virtual pointer manager, and creates one virtual pointer on that seat. The constructor runs two
 * round trips: the first delivers the registry globals, and the second lets the compositor process
 * the pointer's creation before any move. Each move sends an absolute motion and a frame, then
 * flushes without waiting for the compositor. release tears the objects down child-first and
 * disconnects last, and the destructor calls it.
 */
#pragma once

// The Wayland benchmarks' floor: a minimal client posting on a virtual pointer of its own,
// with nothing of ours in between.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillsway::bench {

class WaylandBarePoster {
public:
    // Throws std::runtime_error when the compositor does not answer or offers no virtual pointer.
    explicit WaylandBarePoster(const std::string& socket) : display_(wl_display_connect(socket.c_str())) {
        if (display_ == nullptr) throw std::runtime_error("no compositor at " + socket);
        // Static because the registry keeps a pointer to this listener for as long as the registry
        // proxy exists; a local would dangle once the constructor returns.
        static const wl_registry_listener listener = {
            .global =
                [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                    auto& poster = *static_cast<WaylandBarePoster*>(data);
                    // Only the first seat is kept; a later seat announcement is ignored. A
                    // repeated manager announcement rebinds and replaces the earlier pointer.
                    if (std::strcmp(interface, wl_seat_interface.name) == 0 && poster.seat_ == nullptr) {
                        poster.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
                        poster.manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
                    }
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        // Both globals are required; release runs here because the destructor does not run when a
        // constructor throws.
        if (seat_ == nullptr || manager_ == nullptr) {
            release();
            throw std::runtime_error("the compositor offers no virtual pointer");
        }
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
        wl_display_roundtrip(display_);
    }
    ~WaylandBarePoster() { release(); }
    WaylandBarePoster(const WaylandBarePoster&) = delete;
    WaylandBarePoster& operator=(const WaylandBarePoster&) = delete;

    // The compositor spreads the extent width x height over its whole output layout.
    void move(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
        // The timestamp is 0. Example: x 1440 in width 2880 lands halfway across the layout.
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, 0, x, y, width, height);
        zwlr_virtual_pointer_v1_frame(pointer_);
        // Flush only writes the queued requests; it does not wait for the compositor to handle
        // them.
        wl_display_flush(display_);
    }

private:
    void release() {
        // Children go before the objects they were created from, and the display is disconnected
        // last because every proxy belongs to it.
        if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

} // namespace quillsway::bench
