/*
 * Each message goes to the sink set by setSink or, if none, to the default output. write copies
 * the sink under the mutex and calls it after unlocking, so a sink may itself log or replace the
 * sink without deadlock. The default output drops debug lines unless QUILLSWAY_DEBUG is non-empty.
 * When stderr is the journal, it writes priority-prefixed lines to stderr only. Otherwise it
 * writes labelled lines to stderr and also sends non-debug lines to syslog.
 */
#include "support/Log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace quillsway {
namespace {

// Built on first use, which C++ makes thread-safe, so no order of static initialisation matters.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}

const char* levelName(Log::Level level) {
    switch (level) {
    case Log::Level::debug: return "debug";
    case Log::Level::info: return "info";
    case Log::Level::notice: return "notice";
    case Log::Level::error: return "error";
    }
    // Reached only for a value outside the enumerators, which is labelled info.
    return "info";
}

int syslogPriority(Log::Level level) {
    switch (level) {
    case Log::Level::debug: return LOG_DEBUG;
    case Log::Level::info: return LOG_INFO;
    case Log::Level::notice: return LOG_NOTICE;
    case Log::Level::error: return LOG_ERR;
    }
    return LOG_INFO;
}

// Debug lines are for whoever investigates; a person at the terminal asks for them.
bool debugWanted() {
    // Read once and cached, so setting the variable after the first debug line changes nothing.
    static const bool wanted = [] {
        const char* value = std::getenv("QUILLSWAY_DEBUG");
        return value != nullptr && *value != '\0';
    }();
    return wanted;
}

// Under a service manager standard error may already be the journal (systemd names it
// in JOURNAL_STREAM); syslog would then put every line there twice.
bool stderrIsJournal() {
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        unsigned long long device = 0;
        unsigned long long inode = 0;
        struct stat status {};
        // The variable holds "device:inode". A match with stderr's fstat means stderr is that
        // stream; an unset, malformed or non-matching value means it is not.
        if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
        return ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
    }();
    return journal;
}

void defaultWrite(Log::Level level, std::string_view message) {
    if (level == Log::Level::debug && !debugWanted()) return;
    // A string_view need not end in NUL, so it is copied to get a C string for printf and syslog.
    std::string line(message);
    if (stderrIsJournal()) {
        // The journal reads the priority from the <N> prefix.
        std::fprintf(stderr, "<%d>%s\n", syslogPriority(level), line.c_str());
        return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("quillsway", LOG_PID, LOG_USER); });
    std::fprintf(stderr, "quillsway [%s] %s\n", levelName(level), line.c_str());
    if (level != Log::Level::debug) {
        syslog(syslogPriority(level), "%s", line.c_str());
    }
}

} // namespace

void Log::write(Level level, std::string_view message) {
    Sink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(level, message);
    } else {
        defaultWrite(level, message);
    }
}

void Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

} // namespace quillsway
