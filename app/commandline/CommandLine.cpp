/*
 * Splits a typed line into words and reads a yes-or-no reply. The words are views into the
 * caller's text, so that text must outlive them; for example, "  a\tb " gives "a" and "b".
 */
#include "commandline/CommandLine.hpp"

namespace quillsway {

std::vector<std::string_view> CommandLine::words(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find_first_of(" \t\r");
        words.push_back(line.substr(0, end));
        // When no separator follows, the last word took the rest of the line, and the empty view
        // ends the loop.
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    return words;
}

std::optional<bool> CommandLine::answer(std::string_view word) {
    if (word == "y" || word == "yes") return true;
    if (word.empty() || word == "n" || word == "no") return false;
    return std::nullopt;
}

} // namespace quillsway
