#pragma once

#include "Arguments.hpp"
#include "ExitCode.hpp"
#include "pairing/PairingCode.hpp"

#include <optional>
#include <ostream>
#include <string_view>

namespace quillsway {

// `quillsway-pad pair TARGET CODE-OR-URL`: pairs with a computer whose pairing window
// is open and keeps the key it issues.
struct PairCommand {
    static constexpr std::string_view help = R"(Usage: quillsway-pad pair TARGET CODE-OR-URL

Pairs this tablet with a computer whose pairing window is open, waits until the
request is approved on the computer, and keeps the computer's key in this
tablet's state (see quillsway-pad --help).

TARGET       a computer's name or id as quillsway-pad list shows it, or host:port
CODE-OR-URL  the 32-symbol code in any letter case, with or without spaces or
             hyphens, or the quillsway://pair URL its QR code carries
)";

    // The code typed or scanned; absent when it is neither a code nor a pairing URL.
    static std::optional<PairingCode> codeFrom(std::string_view text);

    static ExitCode run(const Arguments& arguments, std::ostream& out, std::ostream& err);
};

} // namespace quillsway
