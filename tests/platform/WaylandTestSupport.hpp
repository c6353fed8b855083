#pragma once

#include "WaylandDisplays.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace quillsway {

// The headless sway of scripts/with-test-services.sh, named apart from WAYLAND_DISPLAY so that
// a desktop's own pointer is never driven. By hand these tests are skipped without it; in CI
// its absence is a failure.
inline const char* testWaylandDisplay() { return std::getenv("QUILLSWAY_TEST_WAYLAND_DISPLAY"); }

#define QUILLSWAY_REQUIRE_COMPOSITOR()                                                                                 \
    do {                                                                                                               \
        if (testWaylandDisplay() == nullptr || std::getenv("QUILLSWAY_TEST_COMPOSITOR") == nullptr) {                  \
            if (std::getenv("CI") != nullptr) {                                                                        \
                FAIL() << "CI needs a Wayland compositor: run the tests through scripts/with-test-services.sh";        \
            }                                                                                                          \
            GTEST_SKIP() << "needs a Wayland compositor: run through scripts/with-test-services.sh";                   \
        }                                                                                                              \
    } while (false)

// A compositor of the test's own (scripts/test-compositor.sh: the same two outputs as the
// shared one), for tests that change its outputs or stop it.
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

    // Starts it and waits until both outputs are there; false when it does not come up.
    bool start() {
        const std::string script = std::getenv("QUILLSWAY_TEST_COMPOSITOR");
        const std::string runtime = folder_ + "/run";
        char* arguments[] = {const_cast<char*>(script.c_str()), const_cast<char*>(runtime.c_str()), nullptr};
        // Its chatter goes to a log beside it, read when a test fails.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&pid_, script.c_str(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (enumerateWaylandDisplays(socket()).size() == 2) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Stops it reading from its clients, and lets it go on.
    void pause() const { kill(pid_, SIGSTOP); }
    void resume() const { kill(pid_, SIGCONT); }

    // Runs a sway command on it, such as "create_output".
    bool command(const std::string& command) const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/run")) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("sway-ipc.")) {
                const auto line = "swaymsg -s '" + entry.path().string() + "' " + command + " >/dev/null";
                return std::system(line.c_str()) == 0;
            }
        }
        return false;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
};

} // namespace quillsway
