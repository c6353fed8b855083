#pragma once

#include "ChildProcess.hpp"
#include "KWinGrant.hpp"
#include "RequiredService.hpp"
#include "wayland/WaylandDisplays.hpp"
#include "wayland/WaylandInputPermissions.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillsway {

// The headless sway of scripts/with-test-services.sh, named apart from WAYLAND_DISPLAY so that
// a desktop's own pointer is never driven. By hand these tests are skipped without it; in CI
// its absence is a failure.
inline const char* testWaylandDisplay() { return std::getenv("QUILLSWAY_TEST_WAYLAND_DISPLAY"); }

// The events of the given kinds ("motion", "press", ...) among what an observer received. A
// compositor may send the keyboard's modifier state again unchanged (a busy one does, on focus):
// a repeat of the last state kept is no event of the sink's and is left out.
inline std::vector<std::string> only(const std::vector<std::string>& events, const std::vector<std::string>& kinds) {
    std::vector<std::string> kept;
    std::string lastModifiers;
    for (const auto& event : events) {
        const auto kind = event.substr(0, event.find(' '));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
        if (kind == "modifiers") {
            if (event == lastModifiers) continue;
            lastModifiers = event;
        }
        kept.push_back(event);
    }
    return kept;
}

// The headless KDE Plasma compositor of scripts/test-kde.sh, and the folder of desktop files
// it reads its grants from.
inline const char* testKdeDisplay() { return std::getenv("QUILLSWAY_TEST_KDE_DISPLAY"); }
inline const char* testKdeApplications() { return std::getenv("QUILLSWAY_TEST_KDE_APPLICATIONS"); }
// The session bus of its portals.
inline const char* testKdeBus() { return std::getenv("QUILLSWAY_TEST_KDE_BUS"); }

// The headless GNOME of scripts/test-gnome.sh: its compositor, the session bus of its portals,
// and the command that answers the portal's dialog (append " allow", " switch-off" or " cancel").
inline const char* testGnomeDisplay() { return std::getenv("QUILLSWAY_TEST_GNOME_DISPLAY"); }
inline const char* testGnomeBus() { return std::getenv("QUILLSWAY_TEST_GNOME_BUS"); }
inline const char* testGnomeConsent() { return std::getenv("QUILLSWAY_TEST_GNOME_CONSENT"); }

#define QUILLSWAY_REQUIRE_GNOME() QUILLSWAY_REQUIRE_SERVICE(testGnomeDisplay() != nullptr, "a GNOME compositor")
#define QUILLSWAY_REQUIRE_GNOME_PORTAL()                                                                               \
    QUILLSWAY_REQUIRE_SERVICE(testGnomeDisplay() != nullptr && testGnomeBus() != nullptr &&                            \
                                  testGnomeConsent() != nullptr,                                                       \
                              "a GNOME compositor with its portals")

#define QUILLSWAY_REQUIRE_KDE()                                                                                        \
    QUILLSWAY_REQUIRE_SERVICE(testKdeDisplay() != nullptr && testKdeApplications() != nullptr,                         \
                              "a KDE Plasma compositor")

#define QUILLSWAY_REQUIRE_KDE_PORTAL()                                                                                 \
    QUILLSWAY_REQUIRE_SERVICE(testKdeDisplay() != nullptr && testKdeBus() != nullptr,                                  \
                              "a KDE Plasma compositor with its portals")

#define QUILLSWAY_REQUIRE_COMPOSITOR()                                                                                 \
    QUILLSWAY_REQUIRE_SERVICE(testWaylandDisplay() != nullptr && std::getenv("QUILLSWAY_TEST_COMPOSITOR") != nullptr,  \
                              "a Wayland compositor")

// A compositor of the test's own (scripts/test-compositor.sh: the same two outputs as the
// shared one), for tests that change its outputs, stall it or stop it.
class PrivateCompositor {
public:
    PrivateCompositor() {
        char pattern[] = "/tmp/quillsway-compositor.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        // The compositor's own user must reach its runtime folder inside.
        std::filesystem::permissions(folder_, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    }
    ~PrivateCompositor() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PrivateCompositor(const PrivateCompositor&) = delete;
    PrivateCompositor& operator=(const PrivateCompositor&) = delete;

    std::string socket() const { return folder_ + "/run/wayland-1"; }

    // Starts it and waits until both outputs are there; false when they do not come.
    bool start() {
        // Its chatter goes to a log beside it, read when a test fails; a pipe nobody reads
        // could stall it.
        process_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$1\" >>\"$2\" 2>&1",
                                     std::getenv("QUILLSWAY_TEST_COMPOSITOR"), folder_ + "/run", folder_ + "/log"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (enumerateWaylandDisplays(socket()).size() == 2) return true;
            // Until its socket exists a try fails at once: spinning would hold back its start.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A paused compositor would hold its end signal until it runs again.
    void stop() {
        if (process_) process_->signal(SIGCONT);
        process_.reset();
    }
    // Stops it reading from its clients, and lets it go on.
    void pause() const { process_->signal(SIGSTOP); }
    void resume() const { process_->signal(SIGCONT); }

    // Runs a sway command on it, such as "create_output".
    bool command(const std::string& command) const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/run")) {
            if (entry.path().filename().string().starts_with("sway-ipc.")) {
                const auto line = "swaymsg -s '" + entry.path().string() + "' " + command + " >/dev/null";
                return std::system(line.c_str()) == 0;
            }
        }
        return false;
    }

private:
    std::string folder_;
    std::unique_ptr<test::ChildProcess> process_;
};

} // namespace quillsway
