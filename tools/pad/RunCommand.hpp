#pragma once

#include "Arguments.hpp"
#include "ExitCode.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace quillsway {

// `quillsway-pad run TARGET`: a session with a paired computer, driven by a script.
struct RunCommand {
    static const std::string& help();

    static ExitCode run(const Arguments& arguments, std::ostream& out, std::ostream& err);
};

} // namespace quillsway
