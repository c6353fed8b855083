#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillsway {

// The name this computer shows to tablets: the pretty host name the desktop's settings
// keep in /etc/machine-info, else the host name, else "Computer".
struct MachineName {
    static std::string ofThisComputer(const std::filesystem::path& machineInfo = "/etc/machine-info");

    // PRETTY_HOSTNAME from the shell-style assignments of a machine-info file, unquoted;
    // absent when missing or empty.
    static std::optional<std::string> prettyHostname(std::string_view machineInfo);
};

} // namespace quillsway
