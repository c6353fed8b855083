/*
 * Runs one client session coordinator for the pad tool and turns each event it emits into one
 * printed line. It also remembers what the commands ask about afterwards: the pairing, the mapping
 * answer, the failure and the number of round trips. The constructor builds the coordinator on the
 * loop's io context with this tablet's identity and paired devices, and routes its events to
 * print. The destructor clears that handler, which captures this. finish releases held input,
 * disconnects and drains the loop briefly so the last messages can leave.
 */
#include "PadSession.hpp"

#include "session/DiagnosticsRecorder.hpp"

#include <cstdio>

namespace quillsway {
namespace {

using Event = ClientSessionCoordinator::Event;

// How long finish keeps the loop running after disconnecting, so queued messages can still be
// sent.
constexpr auto closingTime = std::chrono::milliseconds(500);

// Three decimals: 12.3456 prints as "12.346".
std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string describe(const DisplayInfo& display) {
    const auto& f = display.frame;
    char geometry[96];
    // %+g always prints a sign, so a 1920 by 1080 display at (-1920, 0) reads "1920x1080-1920+0".
    std::snprintf(geometry, sizeof geometry, "%gx%g%+g%+g", f.width, f.height, f.x, f.y);
    // Gives for example: 2 "Left" 1920x1080-1920+0, with " main" added for the main display.
    return std::to_string(display.id) + " \"" + display.name + "\" " + geometry + (display.isMain ? " main" : "");
}

} // namespace

PadSession::PadSession(PadLoop& loop, PadState& state, std::ostream& out, std::optional<std::int64_t> batchIntervalMs)
    : loop_(loop),
      out_(out) {
    // The capture capabilities are fixed flags for this tool.
    ClientSessionCoordinator::Configuration configuration(state.deviceID(), state.deviceName(), "quillsway-pad 1.0",
                                                          "linux", CaptureCapabilities{true, true, true, false});
    // batchIntervalMs is overridden only when the caller gave one; otherwise the configuration
    // keeps its own default.
    if (batchIntervalMs) configuration.batchIntervalMs = *batchIntervalMs;
    client_ = ClientSessionCoordinator::create(std::move(configuration), loop.io(), state.devices(), clock_,
                                               std::make_shared<DiagnosticsRecorder>());
    // The lambda captures this, which is why the destructor clears the handler before the session
    // is destroyed.
    client_->setEventHandler([this](const Event& event) { print(event); });
}

PadSession::~PadSession() { client_->setEventHandler(nullptr); }

void PadSession::print(const Event& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Event::StateChanged>) {
                out_ << "state: " << rawValue(e.state) << '\n';
                if (e.state == SessionState::awaitingApproval) out_ << "waiting for approval on the computer\n";
            } else if constexpr (std::is_same_v<E, Event::ServerInfoChanged>) {
                const auto& injection = e.info.capabilities.injection;
                out_ << "computer: " << e.info.name << " (" << e.info.id.toString() << ")";
                if (injection && !injection->eventPostingAllowed) out_ << ", input not allowed yet";
                out_ << '\n';
            } else if constexpr (std::is_same_v<E, Event::DisplaysChanged>) {
                for (const auto& display : e.list.displays) out_ << "display: " << describe(display) << '\n';
            } else if constexpr (std::is_same_v<E, Event::MappingAnswered>) {
                // Stored before printing so RunCommand's start wait can notice a refused mapping.
                mappingAck_ = e.ack;
                out_ << "mapping " << e.ack.mappingVersion << ": " << (e.ack.accepted ? "accepted" : "refused");
                if (e.ack.reason) out_ << " (" << *e.ack.reason << ")";
                out_ << '\n';
            } else if constexpr (std::is_same_v<E, Event::Paired>) {
                // Setting paired_ is what ends PairCommand's wait loop.
                paired_ = e;
                out_ << "paired with " << e.name << " (" << e.computerID.toString() << ")\n";
            } else if constexpr (std::is_same_v<E, Event::PairingRejected>) {
                out_ << "pairing refused: " << e.reason << '\n';
            } else if constexpr (std::is_same_v<E, Event::ServerPaused>) {
                out_ << "computer paused the session: " << e.reason << '\n';
            } else if constexpr (std::is_same_v<E, Event::ServerError>) {
                out_ << "computer error: " << e.code << ": " << e.message << '\n';
            } else if constexpr (std::is_same_v<E, Event::RoundTrip>) {
                ++roundTrips_;
                out_ << "round trip: " << milliseconds(e.ms) << " ms\n";
            } else if constexpr (std::is_same_v<E, Event::Failed>) {
                // Kept so the commands' wait predicates stop, and so the exit status can be chosen
                // from it.
                failure_ = e.reason;
                out_ << "failed: " << e.reason << '\n';
            } else {
                // Reached by the one event alternative not matched above.
                out_ << "overflow: the connection fell behind; input dropped and the session paused\n";
            }
        },
        event.value);
    // Flushing after every event keeps the output in step with the session even when it is piped.
    out_.flush();
}

void PadSession::finish() {
    const auto state = client_->state();
    // releaseAll is sent only in these two states, while disconnect and the drain follow in every
    // state.
    if (state == SessionState::active || state == SessionState::suspended) client_->releaseAll();
    client_->disconnect();
    loop_.drain(closingTime);
}

// Reasons are matched exactly, and any reason not listed falls back to failure.
ExitCode PadSession::exitCodeFor(const std::string& reason) {
    if (reason == "authentication_failed" || reason == "no_credentials") return ExitCode::authentication;
    if (reason == "pairing_rejected") return ExitCode::pairingRefused;
    if (reason == "busy") return ExitCode::busy;
    return ExitCode::failure;
}

} // namespace quillsway
