/*
 * Runs the io_context on the caller's thread one handler at a time. It keeps a SIGINT/SIGTERM wait
 * armed whose only effect is to set interrupted_, which runUntil checks between handlers.
 */
#include "PadLoop.hpp"

#include <csignal>

namespace quillsway {

PadLoop::PadLoop() : signals_(io_, SIGINT, SIGTERM) { awaitSignal(); }

void PadLoop::awaitSignal() {
    // Re-arms after every signal so that a second Ctrl-C is also caught. An error, such as the
    // cancel in drain, ends the re-arming.
    signals_.async_wait([this](const asio::error_code& error, int) {
        if (error) return;
        interrupted_ = true;
        awaitSignal();
    });
}

bool PadLoop::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto start = std::chrono::steady_clock::now();
    // The maximum duration means no deadline, which also avoids the overflow of start plus the
    // maximum.
    const auto deadline = limit == std::chrono::steady_clock::duration::max()
                              ? std::chrono::steady_clock::time_point::max()
                              : start + limit;
    while (!done()) {
        if (interrupted_ || std::chrono::steady_clock::now() >= deadline) return false;
        // The context must be restarted because a previous run can leave it stopped after it ran
        // out of work.
        io_.restart();
        // One handler at a time, so the condition is seen as soon as it holds.
        io_.run_one_until(deadline);
    }
    return true;
}

void PadLoop::drain(std::chrono::milliseconds limit) {
    // Cancelling the signal wait lets run_for stop as soon as the real work is done, instead of
    // waiting out the limit.
    signals_.cancel();
    io_.restart();
    io_.run_for(limit);
}

} // namespace quillsway
