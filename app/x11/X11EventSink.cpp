#include "x11/X11EventSink.hpp"

#include "support/Log.hpp"
#include "x11/X11Connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <variant>

namespace quillsway {

namespace {

// XTest carries root coordinates as 16-bit integers. The floor keeps a point clamped just
// inside a monitor's far edge on that monitor; rounding would put it on the next one.
int rootCoordinate(double value) { return static_cast<int>(std::floor(std::clamp(value, -32768.0, 32767.0))); }

unsigned buttonNumber(MouseButton button) {
    switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
    }
    return 1;
}

} // namespace

X11EventSink::X11EventSink(const std::string& displayName) : displayName_(displayName) {
    std::scoped_lock guard(postLock_, queryLock_);
    if (!connect()) {
        Log::error("X11: cannot open display " + X11Connection::describe(displayName_) +
                   "; input is not posted until it can be reached");
    }
}

X11EventSink::~X11EventSink() = default;

bool X11EventSink::reconnect() {
    // Asked on every status tick: a connected sink must not hold posting up for the locks.
    if (connected_) return true;
    std::scoped_lock guard(postLock_, queryLock_);
    if (connected_) return true;
    if (!connect()) return false;
    Log::notice("X11: connected to display " + X11Connection::describe(displayName_) + "; input is posted again");
    return true;
}

// Both locks are held.
bool X11EventSink::connect() {
    // A lost connection is closed before its successor opens, so the two never mix.
    poster_.reset();
    querier_.reset();
    auto poster = std::make_unique<X11Connection>(
        displayName_, [this] { markLost(); }, X11Connection::Use::sendOnly);
    auto querier = std::make_unique<X11Connection>(displayName_, [this] { markLost(); });
    if (!poster->isOpen() || !querier->isOpen()) return false;
    // Indexed by ModifierKey: shift, option, command, control.
    const KeySym keysyms[] = {XK_Shift_L, XK_Alt_L, XK_Super_L, XK_Control_L};
    for (std::size_t i = 0; i < modifierKeycodes_.size(); ++i) {
        modifierKeycodes_[i] = XKeysymToKeycode(poster->display(), keysyms[i]);
    }
    vertical_ = {};
    horizontal_ = {};
    poster_ = std::move(poster);
    querier_ = std::move(querier);
    connected_ = !poster_->isLost() && !querier_->isLost();
    return connected_;
}

std::optional<Point> X11EventSink::pointerLocation() {
    std::lock_guard guard(queryLock_);
    if (!connected_) return std::nullopt;
    Display* display = querier_->display();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    const bool sameScreen =
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    if (!sameScreen || querier_->isLost()) return std::nullopt;
    return Point{double(rootX), double(rootY)};
}

void X11EventSink::post(const Event& event) {
    std::lock_guard guard(postLock_);
    if (!connected_) return;
    std::visit([this](const auto& value) { postEvent(value); }, event);
    // Flushing never waits for the server, so a slow client cannot stall the session.
    poster_->flush();
}

void X11EventSink::postEvent(const Motion& motion) { moveTo(motion.position); }

void X11EventSink::postEvent(const ButtonChange& change) {
    // The server presses where its pointer is, so the pointer goes there first.
    moveTo(change.position);
    XTestFakeButtonEvent(poster_->display(), buttonNumber(change.button), change.action == ButtonAction::down,
                         CurrentTime);
}

void X11EventSink::postEvent(const Wheel& wheel) {
    // The server scrolls the window under its pointer.
    moveTo(wheel.position);
    clickWheel(wheel.vertical, vertical_, 4, 5);
    clickWheel(wheel.horizontal, horizontal_, 6, 7);
}

void X11EventSink::postEvent(const KeyChange& change) {
    const unsigned keycode = modifierKeycodes_[static_cast<std::size_t>(change.key)];
    if (keycode == 0) return;
    XTestFakeKeyEvent(poster_->display(), keycode, change.action == ButtonAction::down, CurrentTime);
}

void X11EventSink::moveTo(Point position) {
    Display* display = poster_->display();
    XTestFakeMotionEvent(display, DefaultScreen(display), rootCoordinate(position.x), rootCoordinate(position.y),
                         CurrentTime);
}

// Positive pixels scroll up or left, as buttons 4 and 6 do.
void X11EventSink::clickWheel(std::int32_t pixels, WheelClicks& wheel, unsigned positiveButton,
                              unsigned negativeButton) {
    const std::int64_t clicks = wheel.add(pixels);
    const unsigned button = clicks > 0 ? positiveButton : negativeButton;
    for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(poster_->display(), button, True, CurrentTime);
        XTestFakeButtonEvent(poster_->display(), button, False, CurrentTime);
    }
}

void X11EventSink::dropPartialScroll() {
    std::lock_guard guard(postLock_);
    vertical_ = {};
    horizontal_ = {};
}

// Runs on the thread that noticed: inside an Xlib call on either connection, with that
// connection's lock held, or in the poster's flush.
void X11EventSink::markLost() {
    if (connected_.exchange(false)) Log::error("X11: the display connection is lost; input is no longer posted");
}

} // namespace quillsway
