#pragma once

#include "ChildProcess.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

// The test GNOME's portal dialog, answered as a person would through the accessibility bus.
namespace quillsway::test {

// What the app prints once GNOME lets it post input, and when the person refuses.
constexpr const char* grantedText = "portal: the desktop lets Quillsway post input";
constexpr const char* refusedText = "Your desktop did not let Quillsway control it";

inline std::vector<std::string> gnomeSession() {
    return {"DBUS_SESSION_BUS_ADDRESS=" + std::string(testGnomeBus()), "XDG_CURRENT_DESKTOP=GNOME"};
}

// Answers the next dialog of the portal; ends by itself.
inline ChildProcess answerDialog(const std::string& answer) {
    return ChildProcess({"sh", "-c", std::string(testGnomeConsent()) + " " + answer});
}

inline bool answered(ChildProcess& consent) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        consent.readFor(50ms);
        if (const auto status = consent.ended()) return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    return false;
}

} // namespace quillsway::test
