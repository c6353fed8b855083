// quillsway-pad: the tablet's side on the command line.
#include "Arguments.hpp"
#include "DeviceCommands.hpp"
#include "ExitCode.hpp"
#include "ListCommand.hpp"
#include "PairCommand.hpp"
#include "RunCommand.hpp"

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace quillsway;

// Printed with exitCodeHelp when no command is given or help is asked for.
constexpr std::string_view overview = R"(Usage: quillsway-pad COMMAND [ARGUMENTS] [--help]

Drives a computer's pointer over the local network as a tablet would.

Commands:
  list                       computers found on the network (name, id, address)
  pair TARGET CODE-OR-URL    pair with a computer whose pairing window is open
  devices                    the computers this tablet is paired with
  forget ID                  forget a paired computer and its key
  run TARGET [OPTIONS]       a session driven by a script of touches and clicks

TARGET is a computer's name or id as list shows it, or host:port.
COMMAND --help tells more about each command.

This tablet's identity, the paired computers and their keys are kept in
$XDG_STATE_HOME/quillsway/pad (~/.local/state/quillsway/pad when unset): a
folder of mode 0700, each key a file of mode 0600.

)";

// One subcommand: the word that selects it, its help text built only when asked for, the option
// names Arguments::parse accepts for it, and the action that gets the parsed arguments with stdout
// and stderr.
struct Command {
    std::string_view name;
    std::function<std::string()> help;
    std::vector<std::string_view> options;
    std::function<ExitCode(const Arguments&, std::ostream&, std::ostream&)> run;
};

// Built once on first call; names are distinct, so at most one entry matches the first word.
const std::vector<Command>& commands() {
    static const std::vector<Command> all{
        {"list", [] { return std::string(ListCommand::help); }, {"seconds"}, &ListCommand::run},
        {"pair", [] { return std::string(PairCommand::help); }, {}, &PairCommand::run},
        {"devices", [] { return std::string(DeviceCommands::devicesHelp); }, {}, &DeviceCommands::devices},
        {"forget", [] { return std::string(DeviceCommands::forgetHelp); }, {}, &DeviceCommands::forget},
        {"run",
         [] { return RunCommand::help(); },
         {"mode", "display", "script", "computer", "batch-interval"},
         &RunCommand::run},
    };
    return all;
}

// The ExitCode value becomes the process status.
int exit(ExitCode code) { return static_cast<int>(code); }

} // namespace

int main(int argc, char** argv) {
    // Drops the program name, keeping only the user's words.
    std::vector<std::string> words(argv + 1, argv + argc);
    // A bare invocation prints the overview yet exits with the usage status; an explicit help
    // request exits with success.
    if (words.empty() || words.front() == "--help" || words.front() == "-h" || words.front() == "help") {
        std::cout << overview << exitCodeHelp;
        return exit(words.empty() ? ExitCode::usage : ExitCode::success);
    }
    for (const auto& command : commands()) {
        if (command.name != words.front()) continue;
        // Removes the command word so the parser sees only that command's arguments.
        words.erase(words.begin());
        auto parsed = Arguments::parse(words, command.options);
        // A parse error comes back as a message instead of Arguments and ends with the usage
        // status.
        if (const auto* problem = std::get_if<std::string>(&parsed)) {
            std::cerr << "quillsway-pad " << command.name << ": " << *problem << " (see quillsway-pad " << command.name
                      << " --help)\n";
            return exit(ExitCode::usage);
        }
        const auto& arguments = std::get<Arguments>(parsed);
        // Checked only after parsing succeeds, so a bad option is reported even when --help is
        // also given.
        if (arguments.help) {
            std::cout << command.help() << '\n' << exitCodeHelp;
            return exit(ExitCode::success);
        }
        return exit(command.run(arguments, std::cout, std::cerr));
    }
    // Reached only when no command name equals the first word.
    std::cerr << "quillsway-pad: unknown command " << words.front() << " (see quillsway-pad --help)\n";
    return exit(ExitCode::usage);
}
