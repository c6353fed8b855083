/*
 * Implements the run command in fixed stages. It checks the options, loads the script, opens
 * state, resolves the target and chooses which paired computer's key to use. It then connects and
 * waits for the display list, picks a display, sends the mapping and requests the session start.
 * Finally it plays the script and waits for the last batch and a round trip. After connecting,
 * every exit goes through the finish lambda, which stops the session and lets an interruption or a
 * coordinator failure override the stage's own exit code.
 */
#include "RunCommand.hpp"

#include "PadLoop.hpp"
#include "PadScript.hpp"
#include "PadSession.hpp"
#include "PadState.hpp"
#include "ScriptPlayer.hpp"
#include "TargetResolver.hpp"

#include <charconv>
#include <fstream>
#include <iostream>

namespace quillsway {
namespace {

// The computer answers a start within this; longer means it will not (input not allowed).
constexpr auto startLimit = std::chrono::seconds(15);
// A script shorter than one heartbeat still reports a round trip.
constexpr auto roundTripLimit = std::chrono::milliseconds(1500);

constexpr std::string_view usage = R"(Usage: quillsway-pad run TARGET [--mode relative|absolute] [--display ID]
                         [--script FILE|-] [--computer ID] [--batch-interval MS]

Connects to a paired computer with its key, maps the touch surface onto one of
its displays, starts the input session and plays a script; prints state
changes and round-trip times. However it ends (the script's end, Ctrl-C,
SIGTERM), held buttons and modifiers are released and the session is stopped.

TARGET          a computer's name or id as quillsway-pad list shows it, or host:port
--mode M        relative (a trackpad, the default) or absolute (a touch screen)
--display ID    the display to map onto (default: the computer's main display)
--script FILE   the script to play; - or no --script reads standard input
--computer ID   which paired computer a host:port TARGET is, when several are paired
--batch-interval MS
                pointer batches leave at most once per MS milliseconds (2 at the
                least, default 8); a moved sample after a quiet interval leaves at once

)";

// Accepts only text that is wholly a number: "12" gives 12, while "12ms", empty text and values
// out of range for Number give nothing. For unsigned types a leading minus is rejected too.
template <typename Number>
std::optional<Number> wholeNumber(const std::string& text) {
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::variant<PadScript, std::string> loadScript(const std::optional<std::string>& path) {
    std::variant<PadScript, PadScript::Error> parsed;
    // With no --script, or with "-", the script is read from standard input.
    if (!path || *path == "-") {
        parsed = PadScript::parse(std::cin);
    } else {
        std::ifstream file(*path);
        if (!file) return "cannot read " + *path;
        parsed = PadScript::parse(file);
    }
    if (const auto* error = std::get_if<PadScript::Error>(&parsed)) {
        // run checks for this "script line" prefix to tell a bad script (invalidScript) from an
        // unreadable file (usage).
        return "script line " + std::to_string(error->line) + ": " + error->message;
    }
    return std::get<PadScript>(std::move(parsed));
}

// The computer whose key this connection uses.
std::variant<Uuid, std::string> chooseComputer(const Arguments& arguments, const Target& target, PadState& state) {
    // The order of choice is an explicit --computer, then the id the target resolved to, then the
    // only paired computer.
    if (const auto text = arguments.option("computer")) {
        if (const auto id = Uuid::parse(*text)) return *id;
        return "--computer needs an id as quillsway-pad devices shows it";
    }
    if (target.computerID) return *target.computerID;
    const auto devices = state.devices()->devices();
    if (devices.size() == 1) return devices.front().id;
    if (devices.empty()) return "not paired with any computer: run quillsway-pad pair first";
    return "several computers are paired: say which one " + target.description + " is with --computer ID";
}

} // namespace

const std::string& RunCommand::help() {
    // Built on first use from the command usage followed by the script format.
    static const std::string text = std::string(usage) + std::string(PadScript::help);
    return text;
}

ExitCode RunCommand::run(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    auto fail = [&](ExitCode code, const std::string& message) {
        err << "quillsway-pad run: " << message << '\n';
        return code;
    };
    if (arguments.positional.size() != 1) {
        return fail(ExitCode::usage, "needs one TARGET (see quillsway-pad run --help)");
    }
    auto mode = PointerMode::relative;
    if (const auto text = arguments.option("mode")) {
        const auto parsed = fromRawValue<PointerMode>(*text);
        if (!parsed) return fail(ExitCode::usage, "--mode is relative or absolute");
        mode = *parsed;
    }
    std::optional<std::uint32_t> wantedDisplay;
    if (const auto text = arguments.option("display")) {
        wantedDisplay = wholeNumber<std::uint32_t>(*text);
        if (!wantedDisplay) return fail(ExitCode::usage, "--display needs a display id (a whole number)");
    }
    std::optional<std::int64_t> batchIntervalMs;
    if (const auto text = arguments.option("batch-interval")) {
        batchIntervalMs = wholeNumber<std::int64_t>(*text);
        // Values below 2 are refused, so "0" and "1" fail while "2" passes.
        if (!batchIntervalMs || *batchIntervalMs < 2) {
            return fail(ExitCode::usage, "--batch-interval needs a whole number of milliseconds, 2 at the least");
        }
    }
    auto loaded = loadScript(arguments.option("script"));
    if (const auto* problem = std::get_if<std::string>(&loaded)) {
        return fail(problem->starts_with("script line") ? ExitCode::invalidScript : ExitCode::usage, *problem);
    }
    const auto& script = std::get<PadScript>(loaded);

    auto opened = PadState::openForThisUser();
    if (const auto* problem = std::get_if<std::string>(&opened)) return fail(ExitCode::failure, *problem);
    auto& state = *std::get<std::unique_ptr<PadState>>(opened);

    PadLoop loop;
    const auto resolved = TargetResolver::resolve(loop, arguments.positional[0]);
    if (loop.interrupted()) return ExitCode::interrupted;
    if (const auto* problem = std::get_if<std::string>(&resolved)) return fail(ExitCode::unknownTarget, *problem);
    const auto& target = std::get<Target>(resolved);
    const auto computer = chooseComputer(arguments, target, state);
    if (const auto* problem = std::get_if<std::string>(&computer)) {
        // With no pairings at all this is an authentication problem (pair first). With some
        // pairings, or with an explicit --computer, it is a usage error.
        return fail(arguments.option("computer") || !state.devices()->devices().empty() ? ExitCode::usage
                                                                                        : ExitCode::authentication,
                    *problem);
    }
    const auto computerID = std::get<Uuid>(computer);
    // A chosen id must match a stored device, because the connection uses that device's key.
    if (!state.devices()->device(computerID)) {
        return fail(ExitCode::authentication,
                    "not paired with " + computerID.toString() + ": run quillsway-pad pair first");
    }

    PadSession session(loop, state, out, batchIntervalMs);
    auto& client = session.client();
    // A recorded failure ends every wait below.
    auto ended = [&] { return session.failure().has_value(); };
    auto finish = [&](ExitCode code) {
        session.finish();
        // An interruption takes precedence over a failure and over the stage's own code.
        if (loop.interrupted()) return ExitCode::interrupted;
        if (const auto& reason = session.failure()) {
            if (reason == "authentication_failed") {
                err << "quillsway-pad run: the computer does not accept this tablet's key: pair again\n";
            }
            return PadSession::exitCodeFor(*reason);
        }
        return code;
    };

    client.connect(target.endpoint, computerID, std::nullopt);
    // The display list is needed before a mapping can be configured.
    if (!loop.runUntil([&] { return client.displays() || ended(); }) || ended()) return finish(ExitCode::failure);
    const auto& displays = client.displays()->displays;
    const DisplayInfo* chosen = nullptr;
    for (const auto& display : displays) {
        // With --display the id must match; otherwise the main display is wanted. When several
        // displays match, the loop keeps the later one.
        const bool wanted = wantedDisplay ? display.id == *wantedDisplay : display.isMain;
        if (wanted) chosen = &display;
    }
    // Without --display and with no main display, the first listed display is used.
    if (!wantedDisplay && chosen == nullptr && !displays.empty()) chosen = &displays.front();
    if (chosen == nullptr) {
        err << "quillsway-pad run: " << (wantedDisplay ? "no display with that id" : "the computer has no display")
            << '\n';
        return finish(ExitCode::usage);
    }
    // Mapping version 1 covers the whole unit square, stretched; the ratio 1024 / 768 ≈ 1.333
    // describes the touch surface.
    client.configureMapping(MappingConfig{1, mode, chosen->id, Rect::unitSquare, AspectMode::stretch,
                                          PadScript::surfaceWidth / PadScript::surfaceHeight});
    client.requestStart();
    // A refused mapping also ends this wait, so run need not sit out the 15-second limit. It is
    // then reported as not started, because the state is not active.
    const bool started = loop.runUntil(
        [&] {
            return client.state() == SessionState::active || ended() ||
                   (session.mappingAck() && !session.mappingAck()->accepted);
        },
        startLimit);
    if (ended() || loop.interrupted()) return finish(ExitCode::failure);
    if (!started || client.state() != SessionState::active) {
        err << "quillsway-pad run: the computer did not start the session\n";
        return finish(ExitCode::failure);
    }

    // The player shares the session's clock for sample timestamps.
    ScriptPlayer player(loop.io(), client, *session.clock(), script, mode);
    player.start();
    loop.runUntil([&] { return player.finished() || ended(); });
    // stop cancels a pending wait timer, so no step plays after this point.
    player.stop();
    if (!ended() && !loop.interrupted()) {
        // Motion still collected leaves with the next batch; a round trip is measured.
        const auto batches = std::chrono::milliseconds(2 * client.configuration().batchIntervalMs);
        loop.runUntil([&] { return ended(); }, batches);
        // Then run waits up to 1.5 s for a first round trip, unless the session fails first.
        loop.runUntil([&] { return session.roundTrips() > 0 || ended(); }, roundTripLimit);
    }
    // Success is returned only when finish finds neither an interruption nor a failure.
    return finish(ExitCode::success);
}

} // namespace quillsway
