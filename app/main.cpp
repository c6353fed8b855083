#include "ComputerApp.hpp"
#include "TerminalFace.hpp"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unistd.h>

using namespace quillsway;

namespace {

bool hasArgument(int argc, char** argv, std::string_view argument) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == argument) return true;
    }
    return false;
}

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

// The desktop face is a program of its own, which this one becomes where a display is used:
// the terminal's face never loads Qt's GUI libraries and their memory.
int main(int argc, char** argv) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Screenshots (the desktop program's ScreenshotMode::variable) render the views, display or not.
    const bool desktop = isSet("QUILLSWAY_SCREENSHOT_DIR") ||
                         (!hasArgument(argc, argv, "--headless") && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")));
    if (desktop && !error) {
        const auto face = (program.parent_path() / QUILLSWAY_DESKTOP_PROGRAM).lexically_normal();
        // It learns from its first argument which file a person starts.
        std::string first = program.string();
        argv[0] = first.data();
        ::execv(face.c_str(), argv);
        std::fprintf(stderr, "quillsway-computer: cannot start the desktop face %s: %s\n", face.c_str(),
                     std::strerror(errno));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TerminalFace face;
    return ComputerApp::run(face, error ? std::filesystem::path(argv[0]) : program);
}
