#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace quillsway {

// A line typed at the terminal, read against a command table: which command it names and with
// what argument. Reading stays apart from running, so what any line can ask for is plain
// without a model.
struct CommandLine {
    struct Blank {};
    struct Unknown {
        std::string_view name;
    };
    // A known command with the wrong number of words after it.
    struct Misused {
        std::size_t command;
    };
    // The command's place in the table; the argument is empty for one that takes none.
    struct Call {
        std::size_t command;
        std::string_view argument;
    };
    using Reading = std::variant<Blank, Unknown, Misused, Call>;

    // Split at spaces, tabs and carriage returns; views into `line`.
    static std::vector<std::string_view> words(std::string_view line);

    // `table` lists each command's `name`, and its `arguments` text, null when it takes none.
    template <typename Command>
    static Reading read(std::span<const std::string_view> words, std::span<const Command> table) {
        if (words.empty()) return Blank{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].name != words[0]) continue;
            const std::size_t expected = table[i].arguments ? 2 : 1;
            if (words.size() != expected) return Misused{i};
            return Call{i, expected == 2 ? words[1] : std::string_view()};
        }
        return Unknown{words[0]};
    }

    // The answer to a yes-or-no prompt; an empty line is no. Absent for anything else.
    static std::optional<bool> answer(std::string_view word);
};

} // namespace quillsway
