/*
 * Gives each test a private folder: the constructor creates a uniquely named directory under the
 * system temporary folder, and the destructor deletes it with everything inside. Copying is
 * deleted, so no two objects ever remove the same tree.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

namespace quillsway {

// A fresh folder under the system's temporary folder, deleted with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillsway-test-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, so pattern names the created folder only
        // once this call succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    static void writeFile(const std::filesystem::path& path, const std::string& contents) {
        std::ofstream(path, std::ios::binary) << contents;
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned mode(const std::filesystem::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
        // folder compares equal to a plain value such as 0700.
        return status.st_mode & 07777;
    }

private:
    std::filesystem::path path_;
};

} // namespace quillsway
