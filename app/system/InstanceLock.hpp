#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillsway {

// One running app per user: an exclusive flock on a file in the user's config folder,
// held while this object lives and released by the kernel if the process dies.
class InstanceLock {
public:
    struct Held {
        std::optional<pid_t> holder; // as the running instance wrote it
    };

    // The lock, or who holds it. Throws std::system_error when the file cannot be opened.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file, Held& held);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

} // namespace quillsway
