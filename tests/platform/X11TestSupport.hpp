#pragma once

#include "ChildProcess.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillsway::test {

// The Xvfb of scripts/with-test-services.sh, named apart from DISPLAY so that a desktop's own
// pointer is never driven. By hand these tests are skipped without it; in CI its absence is a
// failure.
inline const char* testDisplay() { return std::getenv("QUILLSWAY_TEST_DISPLAY"); }

#define QUILLSWAY_REQUIRE_DISPLAY()                                                                                    \
    do {                                                                                                               \
        if (::quillsway::test::testDisplay() == nullptr) {                                                             \
            if (std::getenv("CI") != nullptr) {                                                                        \
                FAIL() << "CI needs an X server: run the tests through scripts/with-test-services.sh";                 \
            }                                                                                                          \
            GTEST_SKIP() << "needs an X server: run through scripts/with-test-services.sh";                            \
        }                                                                                                              \
    } while (false)

// Another client's requests reach the server on their own schedule: ask until the server's
// state matches, within a bounded time.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// Waits until `fd` is readable and `ready` holds, within a bounded time.
inline bool readableUntil(int fd, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
    return true;
}

struct PointerState {
    int x = 0;
    int y = 0;
    unsigned mask = 0;
};

// A second X client: its own connection, and on request a window over the whole screen that
// receives the pointer's button and motion events. Close it before its server stops: a plain
// Xlib connection ends the process when it finds its server gone.
class Observer {
public:
    explicit Observer(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (display_ == nullptr) throw std::runtime_error("cannot open display " + name);
    }
    ~Observer() { XCloseDisplay(display_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool watchScreen() {
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        const Window window = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                                            static_cast<unsigned>(DisplayWidth(display_, screen)),
                                            static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, window);
        return !eventsUntil([](const XEvent& event) { return event.type == MapNotify; }).empty();
    }

    // The events up to and including the first that `last` accepts; empty when it does not
    // come in time.
    std::vector<XEvent> eventsUntil(const std::function<bool(const XEvent&)>& last) {
        std::vector<XEvent> events;
        bool arrived = false;
        readableUntil(ConnectionNumber(display_), [&] {
            while (!arrived && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                events.push_back(event);
                arrived = last(event);
            }
            return arrived;
        });
        return arrived ? events : std::vector<XEvent>{};
    }

    PointerState pointer() {
        Window root = 0;
        Window child = 0;
        PointerState state;
        int windowX = 0;
        int windowY = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &state.x, &state.y, &windowX, &windowY,
                      &state.mask);
        return state;
    }

    bool keyDown(KeySym keysym) {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const unsigned keycode = XKeysymToKeycode(display_, keysym);
        return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

    bool anyKeyDown() {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
    }

    Display* display() const { return display_; }

private:
    Display* display_;
};

// An Xvfb of the test's own, which it may stop: the shared one serves every other test.
class PrivateXServer {
public:
    // On a free display number, or on `number`; `arguments` are added to Xvfb's.
    explicit PrivateXServer(std::optional<int> number = std::nullopt, const std::string& arguments = {})
        : process_({"sh", "-c",
                    // The display number, written once it accepts clients, is all its output.
                    "exec Xvfb " + (number ? ":" + std::to_string(*number) : std::string()) +
                        " -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset " + arguments +
                        " 3>&1 2>/dev/null"}) {
        if (!process_.waitForOutput("\n")) throw std::runtime_error("Xvfb did not start");
        number_ = std::stoi(process_.output());
    }

    int number() const { return number_; }
    std::string name() const { return ":" + std::to_string(number_); }
    void stop() { process_.stop(); }

private:
    ChildProcess process_;
    int number_ = 0;
};

} // namespace quillsway::test
