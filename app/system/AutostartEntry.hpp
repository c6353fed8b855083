#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillsway {

// Starting the app at login, as desktops do it: a desktop entry in the autostart folder.
// The file's presence is the setting, so a person who deletes it has switched it off.
class AutostartEntry {
public:
    // `folder` is $XDG_CONFIG_HOME/autostart; the entry is named after `appID` and starts
    // `executable`.
    AutostartEntry(std::filesystem::path folder, std::string_view appID, std::string executable);

    const std::filesystem::path& path() const { return path_; }
    bool exists() const;
    // Both throw std::system_error naming the file; removing a missing entry is fine.
    void write() const;
    void remove() const;

    // The entry's text: `executable` quoted as the desktop entry rules require.
    static std::string contents(std::string_view appID, std::string_view executable);

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::string appID_;
    std::string executable_;
};

} // namespace quillsway
