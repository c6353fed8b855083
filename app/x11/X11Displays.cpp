#include "x11/X11Displays.hpp"

#include "x11/Edid.hpp"
#include "x11/X11Connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace quillsway {

namespace {

template <typename T, auto release>
using XPointer = std::unique_ptr<T, decltype([](T* pointer) { release(pointer); })>;

std::optional<std::string> productName(Display* display, RROutput output, Atom edidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Only the base block can hold the name: 128 bytes are 32 of the request's 4-byte units.
    const int status = XRRGetOutputProperty(display, output, edidAtom, 0, 32, False, False, AnyPropertyType, &type,
                                            &format, &count, &remaining, &data);
    const XPointer<unsigned char, XFree> owned(data);
    if (status != Success || data == nullptr || format != 8) return std::nullopt;
    return edidProductName({data, count});
}

std::string atomName(Display* display, Atom atom) {
    const XPointer<char, XFree> name(atom == None ? nullptr : XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

std::string monitorName(Display* display, const XRRMonitorInfo& monitor, Atom edidAtom, std::size_t position) {
    if (edidAtom != None) {
        for (int i = 0; i < monitor.noutput; ++i) {
            if (auto name = productName(display, monitor.outputs[i], edidAtom)) return *name;
        }
    }
    const std::string name = atomName(display, monitor.name);
    return name.empty() ? "Display " + std::to_string(position) : name;
}

} // namespace

std::vector<DisplayInfo> enumerateDisplays(const std::string& displayName) {
    const X11Connection connection(displayName);
    if (!connection.isOpen()) return {};
    Display* display = connection.display();
    int count = 0;
    const XPointer<XRRMonitorInfo, XRRFreeMonitors> monitors(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!monitors) return {};
    // Only an existing atom can name an output's property.
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    std::vector<DisplayInfo> displays;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors.get()[i];
        const auto position = static_cast<std::size_t>(i) + 1;
        DisplayInfo info;
        // The server names every monitor; the position keeps the id non-zero regardless.
        info.id =
            monitor.name != None ? static_cast<std::uint32_t>(monitor.name) : static_cast<std::uint32_t>(position);
        info.name = monitorName(display, monitor, edidAtom, position);
        info.frame = {double(monitor.x), double(monitor.y), double(monitor.width), double(monitor.height)};
        info.scale = 1;
        info.isMain = monitor.primary != 0 && std::none_of(displays.begin(), displays.end(),
                                                           [](const DisplayInfo& other) { return other.isMain; });
        displays.push_back(std::move(info));
    }
    // A server lost halfway answers the rest with nothing; half a list is no list.
    if (connection.isLost()) return {};
    if (!displays.empty() && std::none_of(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; })) {
        displays.front().isMain = true;
    }
    return displays;
}

} // namespace quillsway
