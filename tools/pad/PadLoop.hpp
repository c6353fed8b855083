#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <chrono>
#include <functional>

namespace quillsway {

// The one network thread of quillsway-pad: the main thread runs the loop, and Ctrl-C
// or SIGTERM only raise a flag that the waiting command sees.
class PadLoop {
public:
    PadLoop();

    asio::io_context& io() { return io_; }
    bool interrupted() const { return interrupted_; }

    // Runs the loop until `done` holds, an interruption, or `limit`; true when `done` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max());
    // Lets the work still queued (a final message, a closing connection) finish, briefly.
    void drain(std::chrono::milliseconds limit);

private:
    void awaitSignal();

    asio::io_context io_;
    asio::signal_set signals_;
    bool interrupted_ = false;
};

} // namespace quillsway
