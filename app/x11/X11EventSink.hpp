#pragma once

#include "input/EventPostingInjector.hpp"
#include "platform/WheelClicks.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillsway {

class X11Connection;

// Posts the injector's events to an X server through XTest. A point is a root-window
// pixel. Wheels turn whole pixels into clicks of buttons 4/5 and 6/7. The server going
// away never ends the process: posting becomes a no-op and pointerLocation says nothing
// until reconnect finds a server again.
class X11EventSink final : public EventPostingInjector::Sink {
public:
    // Opens two connections to `displayName` (DISPLAY when empty): one posts, one answers
    // pointerLocation from any thread. When either cannot open, the sink starts not
    // connected, so a program started without an X server can pick one up later.
    explicit X11EventSink(const std::string& displayName = {});
    ~X11EventSink() override;
    X11EventSink(const X11EventSink&) = delete;
    X11EventSink& operator=(const X11EventSink&) = delete;

    std::optional<Point> pointerLocation() override;
    void post(const Event& event) override;

    // False until both connections are open, and again once the server has gone away.
    bool isConnected() const { return connected_; }
    // Opens both connections again unless connected; true when connected afterwards.
    // Threads that post or ask for the pointer meanwhile wait for it. A server can go and
    // come back between two permission checks, so call it whenever the checks hold and the
    // sink is not connected, not only when they turn true.
    bool reconnect();

private:
    bool connect();
    void postEvent(const Motion& motion);
    void postEvent(const ButtonChange& change);
    void postEvent(const Wheel& wheel);
    void postEvent(const KeyChange& change);
    void moveTo(Point position);
    void clickWheel(std::int32_t pixels, WheelClicks& wheel, unsigned positiveButton, unsigned negativeButton);
    void markLost();

    const std::string displayName_;
    std::atomic<bool> connected_ = false;
    // Guards poster_ and everything posting reads: keycodes and wheel remainders.
    std::mutex postLock_;
    std::unique_ptr<X11Connection> poster_;
    std::array<unsigned, 4> modifierKeycodes_{};
    WheelClicks vertical_;
    WheelClicks horizontal_;
    std::mutex queryLock_;
    std::unique_ptr<X11Connection> querier_;
};

} // namespace quillsway
