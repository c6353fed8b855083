#pragma once

#include <functional>
#include <string_view>

namespace quillsway {

// The app's log: stderr plus syslog (the journal); debug lines go to stderr only, and
// only when QUILLSWAY_DEBUG is set. Messages never carry codes or keys.
class Log {
public:
    enum class Level { debug, info, notice, error };

    using Sink = std::function<void(Level, std::string_view)>;

    static void debug(std::string_view message) { write(Level::debug, message); }
    static void info(std::string_view message) { write(Level::info, message); }
    static void notice(std::string_view message) { write(Level::notice, message); }
    static void error(std::string_view message) { write(Level::error, message); }

    static void write(Level level, std::string_view message);

    // Replaces the stderr/syslog output, for tests that inspect what is logged.
    // An empty sink restores the default output.
    static void setSink(Sink sink);
};

} // namespace quillsway
