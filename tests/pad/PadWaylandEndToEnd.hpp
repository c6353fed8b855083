#pragma once

#include "PadEndToEnd.hpp"
#include "WaylandObserver.hpp"

#include <string>
#include <vector>

namespace quillsway::test {

// The road on a Wayland desktop on `socket`, with an X display at hand as on a real desktop: a
// native window sees the pointer arrive where the script put it and the click there. The window
// answers its compositor while the script plays, as a live one does: a headless compositor
// offers it a pointer only once the first motion comes, and what comes before it binds one is
// not its to see.
inline void pairAtPromptAndPlayScriptOn(const char* socket, std::vector<std::string> session,
                                        const std::string& granted = {}) {
    WaylandObserver observer(socket);
    session.push_back("WAYLAND_DISPLAY=" + std::string(socket));
    if (const char* x = std::getenv("QUILLSWAY_TEST_DISPLAY")) session.push_back("DISPLAY=" + std::string(x));
    const auto is = [](const std::string& wanted) {
        return [wanted](const std::string& event) { return event == wanted; };
    };
    pairAtPromptAndPlayScript({session, granted,
                               [&](int x, int y) {
                                   EXPECT_TRUE(observer.arrivalOf(arrivesAt(x, y, 1), 10s));
                                   EXPECT_TRUE(observer.arrivalOf(is("press left"), 10s));
                                   EXPECT_TRUE(observer.arrivalOf(is("release left"), 10s));
                               },
                               [&] { observer.catchUp(); }});
}

} // namespace quillsway::test
