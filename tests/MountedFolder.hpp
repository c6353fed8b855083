#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillsway::test {

// A small tmpfs over `folder`, seen only by the calling thread and the threads it starts
// afterwards (a mount namespace of their own), so a test can fill it or make it read-only
// under code that writes there. Needs CAP_SYS_ADMIN; `available` says whether it got it.
class MountedFolder {
public:
    MountedFolder(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        if (::unshare(CLONE_NEWNS) != 0) return;
        // Nothing mounted here may reach the namespace the test started in.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        available_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~MountedFolder() {
        if (available_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool available() const { return available_; }

    // Takes every free byte; `release` gives them back.
    void fill() {
        std::ofstream ballast(folder_ / ".ballast", std::ios::binary);
        const std::string block(4096, 'b');
        while (ballast.write(block.data(), block.size())) {}
    }
    void release() { std::filesystem::remove(folder_ / ".ballast"); }

    void setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        if (::mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "remount " + folder_.string());
        }
    }

private:
    std::filesystem::path folder_;
    bool available_ = false;
};

// The two ways a disk refuses a write, each with its mend, for a test that walks both.
struct DiskFailure {
    const char* what;
    void (*fail)(MountedFolder&);
    void (*mend)(MountedFolder&);
};
inline constexpr DiskFailure diskFailures[] = {
    {"full", [](MountedFolder& folder) { folder.fill(); }, [](MountedFolder& folder) { folder.release(); }},
    {"read-only", [](MountedFolder& folder) { folder.setReadOnly(true); },
     [](MountedFolder& folder) { folder.setReadOnly(false); }},
};

} // namespace quillsway::test
