#pragma once

#include "input/EventPostingInjector.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct _XDisplay;

namespace quillsway {

// Posts the injector's events to an X server through XTest. A point is a root-window
// pixel. Wheels turn whole pixels into clicks of buttons 4/5 and 6/7. The server going
// away never ends the process: posting becomes a no-op and pointerLocation says nothing.
class X11EventSink final : public EventPostingInjector::Sink {
public:
    // What toolkits on X11 scroll for one wheel click.
    static constexpr std::int64_t pixelsPerWheelClick = 53;

    // Opens two connections to `displayName` (DISPLAY when empty): one posts, one answers
    // pointerLocation from any thread. Throws std::runtime_error when either cannot open.
    explicit X11EventSink(const std::string& displayName = {});
    ~X11EventSink() override;
    X11EventSink(const X11EventSink&) = delete;
    X11EventSink& operator=(const X11EventSink&) = delete;

    std::optional<Point> pointerLocation() override;
    void post(const Event& event) override;

private:
    void postEvent(const Motion& motion);
    void postEvent(const ButtonChange& change);
    void postEvent(const Wheel& wheel);
    void postEvent(const KeyChange& change);
    void moveTo(Point position);
    void clickWheel(std::int32_t pixels, std::int64_t& remainder, unsigned positiveButton, unsigned negativeButton);
    void markLost();
    static void onConnectionLost(_XDisplay* display, void* sink);

    _XDisplay* poster_ = nullptr;
    _XDisplay* querier_ = nullptr;
    std::mutex queryLock_;
    std::atomic<bool> lost_ = false;
    std::array<unsigned, 4> modifierKeycodes_{};
    std::int64_t verticalRemainder_ = 0;
    std::int64_t horizontalRemainder_ = 0;
};

} // namespace quillsway
