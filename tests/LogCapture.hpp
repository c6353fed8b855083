/*
 * Installs a sink on Log that appends each level and message under a mutex, so code logging from
 * other threads can write while a test reads copies through lines.
 */
#pragma once

#include "support/Log.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillsway {

// Collects what is logged while it lives.
class LogCapture {
public:
    LogCapture() {
        Log::setSink([this](Log::Level level, std::string_view message) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(level, std::string(message));
        });
    }
    // Clearing the sink keeps Log from calling into a destroyed capture.
    ~LogCapture() { Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<Log::Level, std::string>> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<Log::Level, std::string>> lines_;
};

} // namespace quillsway
