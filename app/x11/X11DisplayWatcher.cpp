#include "x11/X11DisplayWatcher.hpp"

#include "x11/X11Connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <stdexcept>
#include <utility>

namespace quillsway {

X11DisplayWatcher::X11DisplayWatcher(const std::string& displayName)
    : connection_(std::make_unique<X11Connection>(displayName)) {
    if (!connection_->isOpen()) {
        throw std::runtime_error("X11: cannot open display " + X11Connection::describe(displayName));
    }
    Display* display = connection_->display();
    int errorBase = 0;
    if (!XRRQueryExtension(display, &randrEventBase_, &errorBase)) {
        throw std::runtime_error("X11: display " + X11Connection::describe(displayName) + " has no RandR");
    }
    edidAtom_ = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
    const Window root = DefaultRootWindow(display);
    // Monitors that clients set or delete are announced only as a reconfigured root window.
    XSelectInput(display, root, StructureNotifyMask);
    XRRSelectInput(display, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
    XFlush(display);
}

X11DisplayWatcher::~X11DisplayWatcher() = default;

int X11DisplayWatcher::fileDescriptor() const { return ConnectionNumber(connection_->display()); }

bool X11DisplayWatcher::isLost() const { return connection_->isLost(); }

bool X11DisplayWatcher::takeChanges() {
    Display* display = connection_->display();
    bool changed = false;
    while (!connection_->isLost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify || event.type == randrEventBase_ + RRScreenChangeNotify) {
            changed = true;
        } else if (event.type == randrEventBase_ + RRNotify) {
            const auto& notify = reinterpret_cast<const XRRNotifyEvent&>(event);
            // Of the output properties, only the EDID names a display.
            changed = changed || notify.subtype != RRNotify_OutputProperty ||
                      reinterpret_cast<const XRROutputPropertyNotifyEvent&>(event).property == edidAtom_;
        }
    }
    if (connection_->isLost()) return !std::exchange(lossReported_, true);
    return changed;
}

} // namespace quillsway
