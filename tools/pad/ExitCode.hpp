#pragma once

#include <string_view>

namespace quillsway {

// What quillsway-pad's exit status means; scripts rely on these numbers.
enum class ExitCode : int {
    success = 0,
    failure = 1,        // the connection or the session failed
    usage = 2,          // unknown subcommand, option or display; missing argument
    unknownTarget = 3,  // no such computer (TARGET) or paired device (ID)
    malformedCode = 4,  // the pairing code or URL cannot be read
    invalidScript = 5,  // a script line is not valid
    pairingRefused = 6, // the computer declined, or did not accept the code
    authentication = 7, // no key for this computer, or the computer does not accept it
    busy = 8,           // another tablet has the computer
    interrupted = 130,  // Ctrl-C or SIGTERM; input was released first
};

inline constexpr std::string_view exitCodeHelp = R"(Exit status:
  0    success
  1    the connection or the session failed
  2    usage: unknown subcommand, option or display, or a missing argument
  3    unknown target: no such computer (or, for forget, no such paired computer)
  4    the pairing code or URL is malformed
  5    a script line is not valid (its line number is printed)
  6    pairing refused: declined on the computer, or the code was not accepted
  7    authentication failed: not paired, or the computer does not accept the key
  8    busy: another tablet is using the computer
  130  interrupted by Ctrl-C or SIGTERM (held input was released first)
)";

} // namespace quillsway
