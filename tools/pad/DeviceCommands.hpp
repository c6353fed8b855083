/*
 * Declares the two device subcommands as static functions. Each takes parsed Arguments plus output
 * and error streams and returns an ExitCode. Each subcommand's help text is kept next to its
 * function.
 */
#pragma once

#include "Arguments.hpp"
#include "ExitCode.hpp"

#include <ostream>
#include <string_view>

namespace quillsway {

// `quillsway-pad devices` and `quillsway-pad forget ID`: the computers this tablet paired with.
struct DeviceCommands {
    // The column order described here matches the line devices() prints.
    static constexpr std::string_view devicesHelp = R"(Usage: quillsway-pad devices

Lists the computers this tablet is paired with, one line each: id, name, when
it was paired, when it was last seen and the key's fingerprint, separated by tabs.
)";
    static constexpr std::string_view forgetHelp = R"(Usage: quillsway-pad forget ID

Deletes the key of the paired computer ID (as quillsway-pad devices shows it)
and forgets the computer. To connect again, pair again.
)";

    static ExitCode devices(const Arguments& arguments, std::ostream& out, std::ostream& err);
    static ExitCode forget(const Arguments& arguments, std::ostream& out, std::ostream& err);
};

} // namespace quillsway
