#include "system/AutostartEntry.hpp"

#include "pairing/AtomicFile.hpp"
#include "support/Utf8.hpp"

#include <system_error>

namespace quillsway {
namespace {

// The Exec key is parsed in three layers, undone in this order by the desktop: string
// escapes, then quoting, then % field codes. The program is always quoted, so any path
// that is text survives spaces and shell characters alike.
std::string execValue(std::string_view executable) {
    // A desktop entry is UTF-8 text; a path that is not must be found on PATH instead.
    if (!Utf8::isValid(executable)) executable = "quillsway-computer";
    std::string value = "\"";
    for (const char c : executable) {
        switch (c) {
        case '"':
        case '`':
        case '$': value += "\\\\"; break;
        case '\\': value += "\\\\\\"; break;
        case '%': value += '%'; break;
        default: break;
        }
        switch (c) {
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c; break;
        }
    }
    return value + "\"";
}

} // namespace

AutostartEntry::AutostartEntry(std::filesystem::path folder, std::string_view appID, std::string executable)
    : folder_(std::move(folder)),
      path_(folder_ / (std::string(appID) + ".desktop")),
      appID_(appID),
      executable_(std::move(executable)) {}

bool AutostartEntry::exists() const {
    std::error_code error;
    return std::filesystem::exists(path_, error);
}

void AutostartEntry::write() const {
    // Other programs share the folder: it gets the person's usual mode, not a private one.
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::system_error(error, "create " + folder_.string());
    const auto text = contents(appID_, executable_);
    AtomicFile::write(folder_, path_.filename().string(),
                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void AutostartEntry::remove() const { AtomicFile::remove(folder_, path_.filename().string()); }

std::string AutostartEntry::contents(std::string_view appID, std::string_view executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillsway Computer\n"
           "Comment=Let a paired tablet drive this computer's pointer over the local network\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Icon=" +
           std::string(appID) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace quillsway
