#pragma once

#include "input/EventPostingInjector.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillsway {

class WaylandConnection;

// What the Wayland sinks share: a connection of their own to the compositor, posting that
// never waits for it, and reconnecting after it went away. The compositor going away never
// ends the process: posting becomes a no-op until reconnect(). A subclass binds its devices
// on each new connection and turns events into its protocol's requests; a point is a logical
// pixel of the output layout, as in enumerateWaylandDisplays.
class WaylandInputSink : public EventPostingInjector::Sink {
public:
    ~WaylandInputSink() override;
    WaylandInputSink(const WaylandInputSink&) = delete;
    WaylandInputSink& operator=(const WaylandInputSink&) = delete;

    bool isConnected() const;
    // Connects again when not connected; true when connected afterwards. Safe while another
    // thread posts.
    bool reconnect();

    // Wayland tells no client where the pointer is: always empty, so the injector keeps its
    // own last point.
    std::optional<Point> pointerLocation() override;
    void post(const Event& event) final;

protected:
    // Connects to `displayName` (WAYLAND_DISPLAY when empty; an absolute path names the
    // socket) once start() is called. Never throws for a missing compositor or protocol: the
    // sink then stays not connected.
    explicit WaylandInputSink(std::string displayName);
    // Connects for the first time; called by the subclass's constructor, once it is whole.
    void start();

    // Binds this sink's devices on a new connection; false, having said why, when the
    // compositor lacks them. Devices are dropped before their connection closes.
    virtual bool bindDevices(WaylandConnection& connection) = 0;
    virtual void dropDevices() = 0;
    // Makes the requests for one event; the connection is flushed afterwards.
    virtual void postEvent(WaylandConnection& connection, const Event& event) = 0;

private:
    void connect();
    void markLost();

    const std::string displayName_;
    std::mutex lock_;
    std::unique_ptr<WaylandConnection> connection_;
    std::atomic<bool> connected_ = false;
    bool backlogged_ = false;
};

} // namespace quillsway
