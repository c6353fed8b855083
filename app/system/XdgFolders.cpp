/*
 * Works out the user's folders through an environment lookup passed in as a function; forThisUser
 * supplies one that reads this process's environment, falling back to the password database for
 * HOME alone.
 */
#include "system/XdgFolders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillsway {
namespace {

std::optional<std::filesystem::path> absolutePath(const std::optional<std::string>& value) {
    // An empty or relative value counts as unset, so the caller falls back to the home-based
    // default.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

} // namespace

std::optional<XdgFolders> XdgFolders::resolve(const Environment& environment) {
    const auto home = absolutePath(environment("HOME"));
    auto base = [&](std::string_view variable, const char* underHome) -> std::optional<std::filesystem::path> {
        if (auto path = absolutePath(environment(variable))) return path;
        if (home) return *home / underHome;
        return std::nullopt;
    };
    auto config = base("XDG_CONFIG_HOME", ".config");
    auto data = base("XDG_DATA_HOME", ".local/share");
    auto state = base("XDG_STATE_HOME", ".local/state");
    // All three bases must resolve, and autostart derives from the config base; e.g. with
    // XDG_CONFIG_HOME unset and HOME=/home/u, config is /home/u/.config/quillsway and autostart is
    // /home/u/.config/autostart.
    if (!config || !data || !state) return std::nullopt;
    return XdgFolders{*config / "quillsway", *data / "quillsway", *state / "quillsway", *config / "autostart"};
}

std::optional<XdgFolders> XdgFolders::forThisUser() {
    return resolve([](std::string_view variable) -> std::optional<std::string> {
        if (const char* value = std::getenv(std::string(variable).c_str())) return std::string(value);
        if (variable != "HOME") return std::nullopt;
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            return std::string(entry->pw_dir);
        }
        return std::nullopt;
    });
}

} // namespace quillsway
