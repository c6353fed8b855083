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
    inputLost = 9,      // the session ran, but input was dropped or refused on the way
    noDiscovery = 10,   // DNS-SD cannot be reached (no avahi-daemon), so no name can be found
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
  9    input was lost: the connection fell behind, the computer stopped answering
       pings, the computer replied with an error, or its displays changed in a
       way the run could not follow
  10   discovery is unavailable: DNS-SD (avahi-daemon) cannot be reached
  130  interrupted by Ctrl-C or SIGTERM (held input was released first)
)";

} // namespace quillsway
