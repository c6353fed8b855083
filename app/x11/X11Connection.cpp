#include "x11/X11Connection.hpp"

#include "support/Log.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace quillsway {

namespace {

void logRequestFailure(int errorCode) {
    Log::debug("X11: request failed with error code " + std::to_string(errorCode));
}

int onProtocolError(Display*, XErrorEvent* error) {
    logRequestFailure(error->error_code);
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

X11Connection::X11Connection(const std::string& displayName, std::function<void()> onLost, Use use)
    : onLost_(std::move(onLost)),
      use_(use) {
    installProcessHandlers();
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display_ == nullptr) return;
    // Without an exit handler of its own, a connection's I/O error still ends the process.
    XSetIOErrorExitHandler(display_, onIoErrorExit, this);
    // Xlib then leaves what the server sends (only errors: no events are selected) for
    // flush to take, and stops reading at each flush.
    if (use_ == Use::sendOnly) XSetEventQueueOwner(display_, XCBOwnsEventQueue);
}

X11Connection::~X11Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::string X11Connection::describe(const std::string& displayName) {
    const std::string name = XDisplayName(displayName.empty() ? nullptr : displayName.c_str());
    return name.empty() ? "(DISPLAY is not set)" : name;
}

void X11Connection::flush() {
    if (display_ == nullptr || lost_) return;
    XFlush(display_);
    if (use_ != Use::sendOnly) return;
    xcb_connection_t* connection = XGetXCBConnection(display_);
    // Only what an earlier write read in along the way: taking it never touches the socket.
    while (xcb_generic_event_t* message = xcb_poll_for_queued_event(connection)) {
        if (message->response_type == 0) {
            logRequestFailure(reinterpret_cast<xcb_generic_error_t*>(message)->error_code);
        }
        std::free(message);
    }
    // Xlib notices a lost server only where it reads, which this connection no longer does.
    if (xcb_connection_has_error(connection) != 0) markLost();
}

void X11Connection::markLost() {
    if (!lost_.exchange(true) && onLost_) onLost_();
}

void X11Connection::onIoErrorExit(Display* display, void* connection) {
    // Xlib leaves a lost display locked to the thread that noticed; another thread could
    // then never close it.
    XUnlockDisplay(display);
    static_cast<X11Connection*>(connection)->markLost();
}

} // namespace quillsway
