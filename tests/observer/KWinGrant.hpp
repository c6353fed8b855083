#pragma once

#include "wayland/WaylandInputPermissions.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quillsway {

// Grants KWin's fake input on `display` to this program and to `others` through desktop files
// in `applications`, the folder the compositor reads them from, as a package's desktop file
// grants the app: by the program's path. True once the compositor offers it to this program,
// which it does after reading every file written here.
inline bool grantKWinFakeInput(const std::string& display, const std::string& applications,
                               const std::vector<std::string>& others = {}) {
    const auto self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<std::string> programs = others;
    programs.push_back(self);
    for (const auto& program : programs) {
        const auto name = std::filesystem::path(program).filename().string();
        // Named by the whole path, so that builds of one program side by side are told apart.
        const auto file = std::filesystem::path(applications) /
                          (name + "-" + std::to_string(std::hash<std::string>{}(program)) + ".desktop");
        if (std::filesystem::exists(file)) continue;
        std::ofstream entry(file);
        entry << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program
              << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
        if (!entry.flush()) return false;
    }
    // The compositor reads its desktop files again once it notices the folder changed: within
    // seconds, up to ten after it last looked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (checkWaylandInputPermissions(display, WaylandInputProtocol::kwinFakeInput).inputExtension) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace quillsway
