#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// Where this user's settings and keys live: quillsway/ under $XDG_CONFIG_HOME and
// $XDG_DATA_HOME (the computer's) and $XDG_STATE_HOME (quillsway-pad's), or under their
// standard places in $HOME when those are unset, empty or relative (which the XDG rules
// say to ignore); and the desktop's autostart folder, $XDG_CONFIG_HOME/autostart.
struct XdgFolders {
    using Environment = std::function<std::optional<std::string>(std::string_view)>;

    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path state;
    std::filesystem::path autostart;

    // Absent when neither the XDG variables nor a home folder give a place.
    static std::optional<XdgFolders> resolve(const Environment& environment);
    // From this process's environment, with the password database's home folder
    // when HOME is unset.
    static std::optional<XdgFolders> forThisUser();
};

} // namespace quillsway
