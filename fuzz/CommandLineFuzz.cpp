// Any line typed at the terminal, read against a table like the terminal's. Its words are
// its non-blank runs in order, and a command runs only under its own name with the number
// of words it takes.
#include "commandline/CommandLine.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace quillsway;

namespace {

struct Command {
    std::string_view name;
    const char* arguments;
};
constexpr Command table[] = {{"pair", nullptr}, {"input", "on|off"}, {"unpair", "N"}, {"quit", nullptr}};

void check(bool condition) {
    if (!condition) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto words = CommandLine::words(line);

    std::string joined;
    const char* after = line.data();
    for (const auto word : words) {
        check(!word.empty() && std::none_of(word.begin(), word.end(), blank));
        check(word.data() >= after && word.data() + word.size() <= line.data() + line.size());
        // Words never touch: something blank lies between neighbours.
        check(word.data() == line.data() || blank(word.data()[-1]));
        after = word.data() + word.size();
        joined += word;
    }
    std::string unblanked(line);
    std::erase_if(unblanked, blank);
    check(joined == unblanked);

    const auto reading = CommandLine::read(words, std::span<const Command>(table));
    if (std::holds_alternative<CommandLine::Blank>(reading)) {
        check(words.empty());
    } else if (const auto* unknown = std::get_if<CommandLine::Unknown>(&reading)) {
        check(unknown->name == words.at(0));
        check(std::none_of(std::begin(table), std::end(table), [&](const Command& c) { return c.name == words[0]; }));
    } else if (const auto* misused = std::get_if<CommandLine::Misused>(&reading)) {
        const auto& command = table[misused->command];
        check(command.name == words.at(0) && words.size() != (command.arguments ? 2u : 1u));
    } else {
        const auto& call = std::get<CommandLine::Call>(reading);
        const auto& command = table[call.command];
        check(command.name == words.at(0) && words.size() == (command.arguments ? 2u : 1u));
        check(call.argument == (command.arguments ? words[1] : std::string_view()));
    }

    return 0;
}
