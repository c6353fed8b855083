#include "wayland/WaylandInputSink.hpp"

#include "support/Log.hpp"
#include "wayland/WaylandConnection.hpp"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <variant>

namespace quillsway {

WaylandInputSink::WaylandInputSink(std::string displayName) : displayName_(std::move(displayName)) {}

WaylandInputSink::~WaylandInputSink() {
    // The last requests are often releases (a backend replaced, the app quitting): the
    // compositor handles them, and the devices the subclass destroyed, before the socket closes.
    if (connection_) connection_->settle(std::chrono::milliseconds(500));
}

void WaylandInputSink::start() {
    std::lock_guard guard(lock_);
    connect();
}

bool WaylandInputSink::isConnected() const { return connected_; }

bool WaylandInputSink::reconnect() {
    // Asked on every status tick: a connected sink must not hold posting up for the lock.
    if (connected_) return true;
    std::lock_guard guard(lock_);
    if (!connected_) connect();
    return connected_;
}

std::optional<Point> WaylandInputSink::pointerLocation() { return std::nullopt; }

void WaylandInputSink::connect() {
    dropDevices();
    connection_.reset();
    auto connection = WaylandConnection::open(displayName_);
    if (!connection) {
        Log::debug("Wayland: no compositor answers; input is not posted");
        return;
    }
    if (!bindDevices(*connection) || (wl_display_flush(connection->display()) < 0 && errno != EAGAIN)) {
        dropDevices();
        return;
    }
    connection_ = std::move(connection);
    backlogged_ = false;
    connected_ = true;
}

void WaylandInputSink::post(const Event& event) {
    std::lock_guard guard(lock_);
    if (!connection_) return;
    // Reading keeps the outputs current and notices a compositor that went away.
    if (!connection_->readIncoming()) return markLost();
    wl_display* display = connection_->display();
    // A compositor that stops reading gets no more motion, which a later one replaces;
    // presses, releases and keys still go, in order.
    if (backlogged_ && std::holds_alternative<Motion>(event)) {
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) markLost();
            return;
        }
        backlogged_ = false;
    }
    postEvent(*connection_, event);
    // Flushing never waits for the compositor, so a slow one cannot stall the session.
    if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) return markLost();
        backlogged_ = true;
    }
}

void WaylandInputSink::markLost() {
    dropDevices();
    connection_.reset();
    if (connected_.exchange(false)) Log::error("Wayland: the compositor connection is lost; input is no longer posted");
}

} // namespace quillsway
