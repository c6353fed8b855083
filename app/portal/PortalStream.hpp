#pragma once

#include "protocol/Point.hpp"
#include "protocol/Rect.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillsway {

// One screen-cast stream of a granted session: the PipeWire node absolute motion is aimed at,
// and the part of the desktop it shows in logical pixels. `scale` is the stream's pixels per
// logical pixel (a monitor's scale on GNOME; 1 on KDE, whose absolute motion is in the desktop's
// logical pixels). `origin` is the stream pixel of the frame's top-left corner: 0 where a stream
// shows one monitor (GNOME), the monitor's place on the desktop where motion is the whole
// desktop's whatever the stream (KDE). `name` and `id` are the matching compositor output's,
// where one matches. `announced` is the size the portal gave the stream, empty where it gave
// none: the portal takes an absolute position only inside some stream's announced size,
// whichever stream it names, and GNOME announces logical sizes while it places in pixels.
struct PortalStream {
    std::uint32_t node = 0;
    Rect frame;
    double scale = 1;
    std::string name;
    std::uint32_t id = 0;
    Point origin;
    Rect announced;

    friend bool operator==(const PortalStream&, const PortalStream&) = default;
};

// A point of the desktop as a stream's pixel: the stream that shows it (else the nearest, so a
// point between monitors still lands), and the floor of its place there, so that the largest
// point a mapping clamps to stays on its monitor. Where the portal would refuse that pixel,
// (x, y) is the nearest one it takes and `beyond` the rest of the way in logical pixels, to be
// moved relatively from there.
struct StreamPixel {
    std::uint32_t node = 0;
    double x = 0;
    double y = 0;
    Point beyond;
    friend bool operator==(const StreamPixel&, const StreamPixel&) = default;
};
std::optional<StreamPixel> streamPixel(const std::vector<PortalStream>& streams, Point point);

} // namespace quillsway
