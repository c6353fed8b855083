#pragma once

#include "ExitCode.hpp"
#include "PadLoop.hpp"
#include "PadState.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "session/KernelClock.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace quillsway {

// The tablet's coordinator on quillsway-pad's loop, printing what happens: state
// changes, what the computer says, round trips and failures, one line each.
class PadSession {
public:
    // Without `batchIntervalMs`, the coordinator's default.
    PadSession(PadLoop& loop, PadState& state, std::ostream& out,
               std::optional<std::int64_t> batchIntervalMs = std::nullopt);
    ~PadSession();
    PadSession(const PadSession&) = delete;
    PadSession& operator=(const PadSession&) = delete;

    ClientSessionCoordinator& client() { return *client_; }
    const std::shared_ptr<const MonotonicClock>& clock() const { return clock_; }

    // The failure that ended the connection, once there is one.
    const std::optional<ClientFailure>& failure() const { return failure_; }
    const std::optional<ClientSessionCoordinator::Event::Paired>& paired() const { return paired_; }
    const std::optional<MappingAck>& mappingAck() const { return mappingAck_; }
    std::size_t roundTrips() const { return roundTrips_; }
    // How many display lists the computer has sent on this connection.
    std::size_t displayLists() const { return displayLists_; }
    // Why input was dropped or refused on the way, the first time it was.
    const std::optional<std::string>& inputLost() const { return inputLost_; }
    void loseInput(std::string why) {
        if (!inputLost_) inputLost_ = std::move(why);
    }
    // Round trips are printed unless turned off (pairing waits quietly).
    void setPrintsRoundTrips(bool prints) { printsRoundTrips_ = prints; }

    // Releases held input while the session is up, then stops the session and closes
    // the connection, letting the last messages leave.
    void finish();

    // The exit status for a failure of the coordinator.
    static ExitCode exitCodeFor(ClientFailure reason);

private:
    void print(const ClientSessionCoordinator::Event& event);

    PadLoop& loop_;
    std::ostream& out_;
    std::shared_ptr<const MonotonicClock> clock_ = std::make_shared<SystemClock>();
    std::shared_ptr<ClientSessionCoordinator> client_;
    std::optional<ClientFailure> failure_;
    std::optional<ClientSessionCoordinator::Event::Paired> paired_;
    std::optional<MappingAck> mappingAck_;
    std::size_t roundTrips_ = 0;
    std::size_t displayLists_ = 0;
    std::optional<std::string> inputLost_;
    bool printsRoundTrips_ = true;
};

} // namespace quillsway
