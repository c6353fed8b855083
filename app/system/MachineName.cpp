/*
 * Finds the computer's display name by scanning machine-info text line by line for PRETTY_HOSTNAME
 * and undoing shell quoting on its value. It falls back to gethostname and then to a fixed word
 * when the file is missing or unreadable, or when it gives no value or an empty one.
 */
#include "system/MachineName.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quillsway {
namespace {

// The value of one assignment as a shell reads it: quotes removed, backslash escapes
// resolved outside single quotes.
std::string unquoted(std::string_view value) {
    std::string result;
    // quote holds the open quote character, or zero outside quotes; inside single quotes
    // everything is literal until the closing one, while elsewhere a backslash takes the next
    // character as it is; e.g. 'Lab'\''s "PC"' gives Lab's "PC".
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                result += c;
            }
        } else if (c == '\\' && i + 1 < value.size()) {
            result += value[++i];
        } else if ((c == '"' || c == '\'') && (quote == 0 || quote == c)) {
            quote = quote == 0 ? c : 0;
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

std::optional<std::string> MachineName::prettyHostname(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        auto line = machineInfo.substr(0, end);
        machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        // The last assignment wins, as when the file is sourced.
        if (line.starts_with(key)) found = unquoted(line.substr(key.size()));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::string MachineName::ofThisComputer(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo, std::ios::binary);
    if (file) {
        const std::string text(std::istreambuf_iterator<char>(file), {});
        if (auto pretty = prettyHostname(text)) return *pretty;
    }
    std::array<char, 256> host{};
    // Passing the size minus one leaves the last zero in place even when a long name is cut short
    // without a terminator.
    if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') return host.data();
    return "Computer";
}

} // namespace quillsway
