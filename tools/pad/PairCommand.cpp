/*
 * Implements the pair command. It parses the code, opens this user's state and resolves the
 * target, then connects with the code. It then runs the loop until the coordinator reports either
 * a pairing or a failure, with round-trip printing turned off.
 */
#include "PairCommand.hpp"

#include "PadLoop.hpp"
#include "PadSession.hpp"
#include "PadState.hpp"
#include "TargetResolver.hpp"

namespace quillsway {

std::optional<PairingCode> PairCommand::codeFrom(std::string_view text) {
    // Any text with a scheme separator is treated as a URL. A URL without a valid payload gives no
    // code; it does not fall back to text parsing.
    if (text.find("://") != std::string_view::npos) {
        const auto payload = PairingCode::Payload::fromURL(text);
        if (!payload) return std::nullopt;
        return payload->code;
    }
    return PairingCode::fromText(text);
}

ExitCode PairCommand::run(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.positional.size() != 2) {
        err << "quillsway-pad pair: needs TARGET and CODE-OR-URL (see quillsway-pad pair --help)\n";
        return ExitCode::usage;
    }
    const auto code = codeFrom(arguments.positional[1]);
    if (!code) {
        err << "quillsway-pad pair: that is not a pairing code: 32 letters and digits, grouped or not, or a "
               "quillsway://pair URL\n";
        return ExitCode::malformedCode;
    }
    auto opened = PadState::openForThisUser();
    if (auto* problem = std::get_if<std::string>(&opened)) {
        err << "quillsway-pad pair: " << *problem << '\n';
        return ExitCode::failure;
    }
    auto& state = *std::get<std::unique_ptr<PadState>>(opened);

    PadLoop loop;
    const auto target = TargetResolver::resolve(loop, arguments.positional[0]);
    // An interrupt during resolution takes precedence over whatever the resolver returned.
    if (loop.interrupted()) return ExitCode::interrupted;
    if (const auto* problem = std::get_if<TargetResolver::Problem>(&target)) {
        err << "quillsway-pad pair: " << problem->message << '\n';
        return problem->code;
    }

    PadSession session(loop, state, out);
    session.setPrintsRoundTrips(false);
    // No computer id is passed, since none is paired yet; the code stands in as the credential for
    // this first contact.
    session.client().connect(std::get<Target>(target).endpoint, std::nullopt, *code);
    loop.runUntil([&] { return session.paired() || session.failure(); });
    const bool interrupted = loop.interrupted();
    session.finish();
    // A completed pairing counts as success even if an interrupt also arrived.
    if (session.paired()) return ExitCode::success;
    if (interrupted) return ExitCode::interrupted;
    const auto reason = *session.failure();
    // Here an authentication failure means the code was refused. It maps to pairingRefused with a
    // hint, not to the status exitCodeFor would give.
    if (reason == ClientFailure::authenticationFailed) {
        err << "quillsway-pad pair: the computer did not accept the code: is its pairing window open and the "
               "code still valid?\n";
        return ExitCode::pairingRefused;
    }
    if (reason == ClientFailure::pairingRejected) err << "quillsway-pad pair: the computer declined the pairing\n";
    return PadSession::exitCodeFor(reason);
}

} // namespace quillsway
