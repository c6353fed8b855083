#pragma once

#include "Arguments.hpp"
#include "ExitCode.hpp"

#include <ostream>
#include <string_view>

namespace quillsway {

// `quillsway-pad list`: the computers DNS-SD finds, one line each as they appear.
struct ListCommand {
    static constexpr std::string_view help = R"(Usage: quillsway-pad list [--seconds N]

Lists the computers that DNS-SD finds on the local network, one line each as
it appears: name, id and address:port, separated by tabs. Browses for N seconds
(default 4, at most 3600) or until Ctrl-C.
)";

    static ExitCode run(const Arguments& arguments, std::ostream& out, std::ostream& err);
};

} // namespace quillsway
