#pragma once

#include "ExitCode.hpp"
#include "PadLoop.hpp"
#include "PadState.hpp"
#include "client/ClientSessionCoordinator.hpp"
#include "session/SystemClock.hpp"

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

    // The reason of the failure that ended the connection, once there is one.
    const std::optional<std::string>& failure() const { return failure_; }
    const std::optional<ClientSessionCoordinator::Event::Paired>& paired() const { return paired_; }
    const std::optional<MappingAck>& mappingAck() const { return mappingAck_; }
    std::size_t roundTrips() const { return roundTrips_; }

    // Releases held input while the session is up, then stops the session and closes
    // the connection, letting the last messages leave.
    void finish();

    // The exit status for a failure reason of the coordinator.
    static ExitCode exitCodeFor(const std::string& reason);

private:
    void print(const ClientSessionCoordinator::Event& event);

    PadLoop& loop_;
    std::ostream& out_;
    std::shared_ptr<const MonotonicClock> clock_ = std::make_shared<SystemClock>();
    std::shared_ptr<ClientSessionCoordinator> client_;
    std::optional<std::string> failure_;
    std::optional<ClientSessionCoordinator::Event::Paired> paired_;
    std::optional<MappingAck> mappingAck_;
    std::size_t roundTrips_ = 0;
};

} // namespace quillsway
