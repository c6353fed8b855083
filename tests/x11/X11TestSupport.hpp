#pragma once

#include "ChildProcess.hpp"
#include "RequiredService.hpp"

#include <gtest/gtest.h>

// After gtest, which has a type of the name that Xlib defines as a macro.
#include "X11Observer.hpp"

#include <poll.h>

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
    QUILLSWAY_REQUIRE_SERVICE(::quillsway::test::testDisplay() != nullptr, "an X server")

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
