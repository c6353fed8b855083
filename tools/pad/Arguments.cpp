/*
 * Splits one subcommand's words into positional words, --name options with values, and a help
 * flag, then looks options up by name.
 */
#include "Arguments.hpp"

#include <algorithm>

namespace quillsway {

std::variant<Arguments, std::string> Arguments::parse(const std::vector<std::string>& words,
                                                      const std::vector<std::string_view>& valued) {
    Arguments arguments;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--help" || word == "-h") {
            arguments.help = true;
        } else if (word.size() > 2 && word.starts_with("--")) {
            auto name = word.substr(2);
            std::optional<std::string> value;
            // "--name=value" splits at the first '=' only. Otherwise the next word is taken as the
            // value, even when that word starts with dashes.
            if (const auto equals = name.find('='); equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
            // The check uses the name after any "=value" is cut off, so "--seconds=5" is checked
            // as "seconds".
            if (std::find(valued.begin(), valued.end(), name) == valued.end()) return "unknown option --" + name;
            if (!value) {
                if (i + 1 >= words.size()) return "--" + name + " needs a value";
                value = words[++i];
            }
            // When an option is given twice, the later value replaces the earlier one.
            arguments.options[name] = *value;
        } else if (word.size() > 1 && word.front() == '-') {
            return "unknown option " + word;
        } else {
            arguments.positional.push_back(word);
        }
    }
    return arguments;
}

std::optional<std::string> Arguments::option(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

} // namespace quillsway
