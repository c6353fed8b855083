#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillsway {

// One subcommand's arguments: positional words and "--name value" options, with
// "--help" anywhere.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;
    bool help = false;

    // Refuses options not in `valued` and a valued option without its value; "-" is
    // a positional word.
    static std::variant<Arguments, std::string> parse(const std::vector<std::string>& words,
                                                      const std::vector<std::string_view>& valued);

    std::optional<std::string> option(std::string_view name) const;
};

} // namespace quillsway
