#pragma once

#include "protocol/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quillsway {

// Small private files that are replaced whole: a crash at any point leaves either the
// old or the new content, never a torn file. Failures throw std::system_error with the
// errno of the call that failed; messages name files, never their contents.
class AtomicFile {
public:
    // Creates the folder and any missing parent with mode 0700 and makes sure the
    // folder itself is 0700.
    static void createPrivateFolder(const std::filesystem::path& folder);

    // Replaces folder/name with `contents` (mode 0600): a temporary file in the same
    // folder, fsync, rename over the old file, fsync the folder. Once the rename has
    // succeeded the write has happened: a failed folder sync is logged, not thrown.
    static void write(const std::filesystem::path& folder, std::string_view name,
                      std::span<const std::uint8_t> contents);

    // The whole file; absent when it does not exist. Symbolic links are refused.
    static std::optional<Bytes> read(const std::filesystem::path& folder, std::string_view name);

    // Deletes folder/name, then syncs the folder as write does; a missing file is fine.
    static void remove(const std::filesystem::path& folder, std::string_view name);

    // Deletes temporary files left by writes that a crash interrupted. Best effort.
    static void removeStaleTemporaries(const std::filesystem::path& folder);
};

} // namespace quillsway
