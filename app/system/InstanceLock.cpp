/*
 * Takes the one-instance lock by opening or creating the file and trying an exclusive flock
 * without waiting. The winner rewrites the file to its own pid and a newline, and keeps the
 * descriptor open until the object is destroyed. A loser gets a null pointer, with Held filled in
 * when the file holds a positive number.
 */
#include "system/InstanceLock.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace quillsway {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file, Held& held) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        std::array<char, 32> text{};
        const auto length = ::pread(descriptor, text.data(), text.size() - 1, 0);
        ::close(descriptor);
        // Only a lock held elsewhere counts as another instance; any other flock error is thrown
        // after the descriptor is closed.
        if (error != EWOULDBLOCK)
            throw std::system_error(error, std::generic_category(), "cannot lock " + file.string());
        pid_t pid = 0;
        if (length > 0 && std::from_chars(text.data(), text.data() + length, pid).ec == std::errc() && pid > 0) {
            held.holder = pid;
        }
        return nullptr;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(descriptor, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(descriptor, pid.data(), pid.size(), 0);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(descriptor));
}

InstanceLock::~InstanceLock() { ::close(descriptor_); }

} // namespace quillsway
