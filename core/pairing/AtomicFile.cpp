/*
 * Stores small files so a reader sees either the old contents or the new: write fills a uniquely
 * named temporary in the same folder, flushes and closes it, renames it over the target, then
 * syncs the folder. read returns none only for a missing file, remove treats a missing file as
 * done, and removeStaleTemporaries deletes leftovers of interrupted writes. Failures throw
 * std::system_error carrying errno.
 */
#include "pairing/AtomicFile.hpp"

#include "support/Log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillsway {
namespace {

constexpr std::string_view temporaryPrefix = ".tmp-";

// Reads errno, so it must run right after the failing call, before anything that could change
// errno.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

    // close() reports late write errors on some file systems, so it is checked.
    void close(const std::string& what) {
        // The descriptor is given up before closing, so the destructor never closes it a second
        // time, even when this throws.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(what);
    }

private:
    int fd_;
};

// Called once the rename or unlink is done and every reader already sees its result:
// the change has happened, and undoing it would need the same folder sync. So a
// failure here is logged and the change stands; only a power loss could still
// revert it.
void syncFolder(const std::filesystem::path& folder) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool synced = fd.get() >= 0 && ::fsync(fd.get()) == 0;
    if (!synced) {
        Log::error("files: could not sync folder " + folder.string() + " (" + std::strerror(errno) +
                   "); a power loss may undo its latest change");
    }
}

// write may take fewer bytes than asked; the loop resumes where it stopped and retries calls
// interrupted by a signal.
void writeAll(int fd, std::span<const std::uint8_t> contents, const std::string& what) {
    while (!contents.empty()) {
        const auto written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(what);
        }
        contents = contents.subspan(static_cast<std::size_t>(written));
    }
}

} // namespace

void AtomicFile::createPrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + path.string());
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) fail("stat " + folder.string());
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        fail("mkdir " + folder.string());
    }
    // Only the last folder is forced to exactly 0700, which also clears setuid, setgid and sticky
    // bits; parents that already existed keep their modes.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail("chmod " + folder.string());
}

void AtomicFile::write(const std::filesystem::path& folder, std::string_view name,
                       std::span<const std::uint8_t> contents) {
    const auto target = folder / std::string(name);
    // Placed in the target's folder, so the rename stays on one file system and replaces the name
    // in one step.
    std::string temporary = (folder / (std::string(temporaryPrefix) + std::string(name) + "-XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("create a temporary file for " + target.string());
    // Any failure below removes the temporary and rethrows, leaving the target as it was.
    try {
        if (::fchmod(fd.get(), 0600) != 0) fail("chmod " + temporary);
        writeAll(fd.get(), contents, "write " + temporary);
        // Flushed before the rename, so after a crash the name never points at unwritten data.
        if (::fsync(fd.get()) != 0) fail("fsync " + temporary);
        fd.close("close " + temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail("rename over " + target.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

std::optional<Bytes> AtomicFile::read(const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / std::string(name);
    // With O_NOFOLLOW, a symbolic link at the name makes the open fail and throw instead of being
    // followed.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file gives none, unlike an empty file, which returns empty bytes.
        if (errno == ENOENT) return std::nullopt;
        fail("open " + path.string());
    }
    Bytes contents;
    std::uint8_t buffer[4096];
    while (true) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read " + path.string());
        }
        if (got == 0) return contents;
        contents.insert(contents.end(), buffer, buffer + got);
    }
}

void AtomicFile::remove(const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / std::string(name);
    if (::unlink(path.c_str()) != 0) {
        // A file that is already gone counts as removed, and no folder sync follows.
        if (errno == ENOENT) return;
        fail("unlink " + path.string());
    }
    syncFolder(folder);
}

void AtomicFile::removeStaleTemporaries(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error), end;
    // Best effort: an iteration error ends the loop and failed removals are ignored, so nothing
    // throws. Any entry with the prefix is removed, including the temporary of a write still
    // running on this folder.
    for (; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (entry->path().filename().string().starts_with(temporaryPrefix)) {
            std::filesystem::remove(entry->path(), ignored);
        }
    }
}

} // namespace quillsway
