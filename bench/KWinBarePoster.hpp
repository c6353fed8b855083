#pragma once

// The Plasma benchmarks' floor: a minimal client posting through KWin's fake input of its
// own, with nothing of ours in between.

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillsway::bench {

class KWinBarePoster {
public:
    // Throws std::runtime_error when the compositor does not answer or offers this program no
    // fake input.
    explicit KWinBarePoster(const std::string& socket) : display_(wl_display_connect(socket.c_str())) {
        if (display_ == nullptr) throw std::runtime_error("no compositor at " + socket);
        static const wl_registry_listener listener = {
            .global =
                [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                    auto& poster = *static_cast<KWinBarePoster*>(data);
                    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
                        poster.input_ = static_cast<org_kde_kwin_fake_input*>(
                            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
                    }
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (input_ == nullptr) {
            release();
            throw std::runtime_error("the compositor offers no fake input");
        }
        org_kde_kwin_fake_input_authenticate(input_, "bench", "floor");
        wl_display_roundtrip(display_);
    }
    ~KWinBarePoster() { release(); }
    KWinBarePoster(const KWinBarePoster&) = delete;
    KWinBarePoster& operator=(const KWinBarePoster&) = delete;

    // A logical pixel of the whole desktop.
    void move(int x, int y) {
        org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(x), wl_fixed_from_int(y));
        wl_display_flush(display_);
    }

private:
    void release() {
        if (input_ != nullptr) org_kde_kwin_fake_input_destroy(input_);
        if (registry_ != nullptr) wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

} // namespace quillsway::bench
