#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;

namespace quillsway {

// A second Wayland client for the tests: a fullscreen surface on every output, and what its
// pointer and keyboard receive, as text with positions in layout coordinates:
// "enter 100,200", "motion 100,200", "leave", "press left", "release left",
// "axis vertical -53", "discrete vertical -1", "modifiers Shift+Mod4", "modifiers none".
class WaylandObserver {
public:
    // Connects to `socket` and waits until every output shows its surface; throws
    // std::runtime_error when it cannot.
    explicit WaylandObserver(const std::string& socket);
    ~WaylandObserver();
    WaylandObserver(const WaylandObserver&) = delete;
    WaylandObserver& operator=(const WaylandObserver&) = delete;

    // The events up to and including the first that `last` accepts; empty when it does not
    // come in time.
    std::vector<std::string> eventsUntil(const std::function<bool(const std::string&)>& last,
                                         std::chrono::milliseconds patience = std::chrono::seconds(5));
    // When the first event that `wanted` accepts was read, the events before it dropped;
    // empty when it does not come in time.
    std::optional<std::chrono::steady_clock::time_point>
    arrivalOf(const std::function<bool(const std::string&)>& wanted,
              std::chrono::milliseconds patience = std::chrono::seconds(5));

    // Reads what has come and waits until the compositor has handled this window's answers
    // (configure acknowledgements, pongs); what was read stays for the calls above.
    void catchUp();

    struct State;

private:
    bool dispatchUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience);

    std::unique_ptr<State> state_;
};

// Accepts the pointer arriving at (x, y), or within `within` of it on both axes, by motion or
// by entering a surface.
std::function<bool(const std::string&)> arrivesAt(double x, double y, double within = 0);

} // namespace quillsway
