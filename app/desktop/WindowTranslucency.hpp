#pragma once

namespace quillsway {

// Whether what a window leaves transparent shows the desktop behind it. On X11 that takes a
// compositing manager; without one the transparent parts show black. Wayland compositors
// and offscreen rendering always blend.
bool windowTranslucencyShows();

} // namespace quillsway
