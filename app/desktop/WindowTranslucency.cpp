#include "desktop/WindowTranslucency.hpp"

#include <QGuiApplication>

#include <string>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>

namespace quillsway {

bool windowTranslucencyShows() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    // A compositing manager owns this selection for the screen it composites.
    const auto selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

} // namespace quillsway
