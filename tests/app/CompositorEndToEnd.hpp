#pragma once

#include "HeadlessAppEndToEnd.hpp"
#include "WaylandObserver.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway::test {

// What a test adds to the flow, with the native window that sees the input, and how it ends.
// `alsoReleased` are the window's events the ending waits for after the left button's
// release, in their order: the releases of what `more` left held.
struct ObservedSteps {
    std::function<void(TabletSession&, WaylandObserver&)> more;
    Ending ending = Ending::terminate;
    std::vector<std::string> alsoReleased = {};
};

// A tablet's sample under a mapping of one display, and the point of the desktop, in its
// logical pixels, where the watching window must see the pointer arrive.
struct MappedMove {
    const char* what;
    const DisplayInfo& display;
    PointerMode mode;
    PointerSample sample;
    double x;
    double y;
};

inline PointerSample touchAt(double x, double y) { return sample(ContactPhase::began, x, y); }
inline PointerSample moveBy(double dx, double dy) {
    return sample(ContactPhase::moved, std::nullopt, std::nullopt, dx, dy);
}

// Sends each move, mapping the tablet anew over the whole display where a move names another
// display or mode than the one before, and checks that `observer` sees the pointer arrive.
// `version` is the session's mapping version; the last one sent is returned.
inline std::uint32_t expectArrivals(TabletSession& session, WaylandObserver& observer, std::uint32_t version,
                                    const std::vector<MappedMove>& moves) {
    const DisplayInfo* mapped = nullptr;
    PointerMode mode = PointerMode::absolute;
    for (const auto& move : moves) {
        SCOPED_TRACE(move.what);
        if (mapped != &move.display || mode != move.mode) {
            mapped = &move.display;
            mode = move.mode;
            session.tablet.send(
                MappingConfig{++version, mode, mapped->id, Rect::unitSquare, AspectMode::stretch, 4.0 / 3.0});
        }
        session.tablet.send(PointerBatch{version, {move.sample}});
        EXPECT_TRUE(session.until([&] {
            return observer.arrivalOf(arrivesAt(move.x, move.y), std::chrono::milliseconds(2)).has_value();
        })) << session.dump();
    }
    return version;
}

// The built app in a Wayland session on `socket`, with an X display at hand as on a real desktop,
// paired and driven by a tablet; a native window on the compositor sees the pointer and the click.
// `session` adds to the app's environment; `granted` is what the app prints once the desktop
// lets it post input, where a dialog grants it.
inline void pairDriveAndStopOnCompositor(const char* socket, const std::vector<std::string>& session = {},
                                         const std::string& granted = {}, const ObservedSteps& steps = {}) {
    using namespace std::chrono_literals;
    std::vector<std::string> environment{"WAYLAND_DISPLAY=" + std::string(socket)};
    environment.insert(environment.end(), session.begin(), session.end());
    if (const char* x = std::getenv("QUILLSWAY_TEST_DISPLAY")) environment.push_back("DISPLAY=" + std::string(x));
    std::optional<WaylandObserver> observer;
    // Each check looks for its next event, briefly, so that the loop keeps the tablet going.
    const auto next = [&](const std::function<bool(const std::string&)>& wanted) {
        return observer->arrivalOf(wanted, 2ms).has_value();
    };
    // Buttons first, while the modifiers they were pressed with still apply: a release out of
    // its order is dropped unseen and the ending waits in vain.
    auto unreleased = std::make_shared<std::deque<std::string>>(steps.alsoReleased.begin(), steps.alsoReleased.end());
    unreleased->push_front("release left");
    const auto everythingReleased = [&observer, unreleased] {
        while (!unreleased->empty()) {
            const auto& next = unreleased->front();
            if (!observer->arrivalOf([&](const std::string& event) { return event == next; }, 2ms)) return false;
            unreleased->pop_front();
        }
        return true;
    };
    pairDriveAndStop(
        environment,
        [&] {
            observer.emplace(socket);
            return PointerWatch{
                [&](int atX, int atY) { return next(arrivesAt(atX, atY, 1)); },
                [&] { return next([](const std::string& event) { return event == "press left"; }); },
                [&] { return next([](const std::string& event) { return event == "release left"; }); },
                [&] { observer->catchUp(); },
                steps.alsoReleased.empty() ? std::function<bool()>{} : everythingReleased,
            };
        },
        granted,
        [&](TabletSession& tablet) {
            if (steps.more) steps.more(tablet, *observer);
        },
        steps.ending);
}

} // namespace quillsway::test
