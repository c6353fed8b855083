#include "x11/X11Connection.hpp"

#include "support/Log.hpp"

#include <X11/Xlib.h>
#include <signal.h>

#include <csignal>
#include <mutex>
#include <utility>

namespace quillsway {

namespace {

int onProtocolError(Display*, XErrorEvent* error) {
    Log::debug("X11: request failed with error code " + std::to_string(error->error_code));
    return 0;
}

int onIoError(Display*) { return 0; }

// Process-wide: any other Xlib connection in the process also survives its errors.
void installProcessHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(onProtocolError);
        XSetIOErrorHandler(onIoError);
        // Writing to a server that has gone raises SIGPIPE, which would end the process;
        // ignored, the write fails and Xlib reports the connection lost. A handler the
        // program installed itself stays.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
    });
}

} // namespace

X11Connection::X11Connection(const std::string& displayName, std::function<void()> onLost)
    : onLost_(std::move(onLost)) {
    installProcessHandlers();
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    // Without an exit handler of its own, a connection's I/O error still ends the process.
    if (display_ != nullptr) XSetIOErrorExitHandler(display_, onIoErrorExit, this);
}

X11Connection::~X11Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::string X11Connection::describe(const std::string& displayName) {
    const std::string name = XDisplayName(displayName.empty() ? nullptr : displayName.c_str());
    return name.empty() ? "(DISPLAY is not set)" : name;
}

void X11Connection::onIoErrorExit(Display* display, void* connection) {
    // Xlib leaves a lost display locked to the thread that noticed; another thread could
    // then never close it.
    XUnlockDisplay(display);
    auto* self = static_cast<X11Connection*>(connection);
    if (!self->lost_.exchange(true) && self->onLost_) self->onLost_();
}

} // namespace quillsway
