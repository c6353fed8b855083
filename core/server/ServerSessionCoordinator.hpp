#pragma once

#include "input/AbsoluteMapping.hpp"
#include "input/InputInjector.hpp"
#include "pairing/DeviceStore.hpp"
#include "protocol/DisplayInfo.hpp"
#include "protocol/MappingConfig.hpp"
#include "protocol/Message.hpp"
#include "protocol/OutboundSequencer.hpp"
#include "protocol/PairingMessages.hpp"
#include "protocol/Point.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/RateLimiter.hpp"
#include "protocol/Uuid.hpp"
#include "server/SessionNotice.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "session/HeartbeatWatchdog.hpp"
#include "session/MonotonicClock.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionLink.hpp"
#include "transport/FramedConnection.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillsway {

// The computer's side of the protocol: at most one session with one tablet at a time,
// from connection intake through handshake, pairing, mapping negotiation and activity to
// its end, with the tablet's input forwarded to the injector. Everything runs on `queue`
// (one io_context run by one thread): the owner calls in from there (or through
// `perform`), and events are reported there. Owned by shared_ptr; connections and timers
// hold it weakly. Leaving `active` always releases every held button and modifier.
class ServerSessionCoordinator : public std::enable_shared_from_this<ServerSessionCoordinator> {
public:
    struct Configuration {
        Configuration(Uuid computerID, std::string computerName, std::string appVersion)
            : computerID(computerID),
              computerName(std::move(computerName)),
              appVersion(std::move(appVersion)) {}

        Uuid computerID;
        std::string computerName;
        std::string appVersion;
        std::int64_t watchdogTimeoutMs = 2000;
        double rateLimitPerSecond = 4000.0;
        double rateLimitBurst = 2000.0;
        // A connection that has not said hello this long after its handshake is closed.
        std::int64_t helloTimeoutMs = 5000;
        // A paired tablet whose session is not active yet is closed once it has sent
        // nothing for this long, so a silent one cannot hold the only slot.
        std::int64_t setupIdleTimeoutMs = 10000;
        // How long a closing connection lives on, so a final stop or error can leave.
        std::int64_t closingGraceMs = 300;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // The tablet of the current session as it introduced itself.
    struct Peer {
        Uuid id;
        std::string name;
        std::string platform;
        Capabilities capabilities;
        bool isBootstrap = false; // not a paired device: it may only pair

        friend bool operator==(const Peer&, const Peer&) = default;
    };

    struct Event {
        struct StateChanged {
            SessionState state;
            friend bool operator==(const StateChanged&, const StateChanged&) = default;
        };
        struct PeerChanged {
            std::optional<Peer> peer;
            friend bool operator==(const PeerChanged&, const PeerChanged&) = default;
        };
        struct PairingRequested {
            Uuid deviceID;
            std::string name;
            // Approving replaces the key of a device that is already paired.
            bool replacesPairedDevice = false;
            friend bool operator==(const PairingRequested&, const PairingRequested&) = default;
        };
        struct PairingCompleted {
            Uuid deviceID;
            std::string name;
            friend bool operator==(const PairingCompleted&, const PairingCompleted&) = default;
        };
        struct MappingChanged {
            std::optional<MappingConfig> mapping;
            friend bool operator==(const MappingChanged&, const MappingChanged&) = default;
        };
        using Notice = SessionNotice;

        std::variant<StateChanged, PeerChanged, PairingRequested, PairingCompleted, MappingChanged, Notice> value;

        friend bool operator==(const Event&, const Event&) = default;
    };

    using EventHandler = std::function<void(const Event&)>;
    // Hello.platform: the real system this side runs on.
    static constexpr std::string_view platform = "linux";
    // Both answer at once on `queue`, without waiting for another thread.
    using DisplayProvider = std::function<std::vector<DisplayInfo>()>;
    using InjectionPermitted = std::function<bool()>;

    static std::shared_ptr<ServerSessionCoordinator>
    create(Configuration configuration, asio::io_context& queue, std::shared_ptr<InputInjector> injector,
           std::shared_ptr<DeviceStore> deviceStore, DisplayProvider displayProvider,
           InjectionPermitted injectionPermitted, std::shared_ptr<const MonotonicClock> clock,
           std::shared_ptr<DiagnosticsRecorder> diagnostics);

    ServerSessionCoordinator(const ServerSessionCoordinator&) = delete;
    ServerSessionCoordinator& operator=(const ServerSessionCoordinator&) = delete;

    // Called synchronously on `queue`, in the order things happen.
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }

    // Runs `work` later on `queue`; the one operation that may be called from any thread.
    void perform(std::function<void()> work);

    // Takes a connection whose handshake has completed (as the listener hands them over),
    // or an unstarted one, which it starts; false when a live session refuses it as busy:
    // it then gets one `busy` error and is closed.
    bool acceptConnection(std::shared_ptr<FramedConnection> connection);

    void approvePairing();
    void declinePairing();
    // Set by the owner while a pairing code is displayed; pairing requests need it.
    bool pairingModeActive() const { return pairingModeActive_; }
    void setPairingModeActive(bool active) { pairingModeActive_ = active; }

    void pause(const std::string& reason);
    void resume();
    void stopSession(const std::string& reason);
    void disconnect(const std::string& reason);
    void emergencyStop();
    void displaysChanged();
    void injectionPermissionChanged();
    void checkWatchdog();

    SessionState state() const { return link_.state(); }
    const Configuration& configuration() const { return configuration_; }
    // The identifier this side chose for the current session, once chosen.
    const std::optional<Uuid>& sessionID() const { return link_.sessionID(); }

    // Where the current connection's events and frames enter. The connection's handler
    // calls them; tests of the pipeline, the fuzzer and the benchmark call them directly.
    void handleConnectionEvent(const FramedConnection::Event& event);
    void handleFrame(std::span<const std::uint8_t> bytes);

private:
    ServerSessionCoordinator(Configuration configuration, asio::io_context& queue,
                             std::shared_ptr<InputInjector> injector, std::shared_ptr<DeviceStore> deviceStore,
                             DisplayProvider displayProvider, InjectionPermitted injectionPermitted,
                             std::shared_ptr<const MonotonicClock> clock,
                             std::shared_ptr<DiagnosticsRecorder> diagnostics);

    // How a session's end treats its connection.
    enum class Ending {
        closeConnection, // let a final reply leave, then cancel it
        connectionGone,  // it failed or was cancelled already
    };

    // Shared steps.
    void emit(Event event);
    void notice(Event::Notice::Code code, std::string detail = {});
    void send(Message message) { link_.send(std::move(message)); }
    void reply(const ProtocolError& error);
    bool moveTo(SessionState target);
    void apply(const std::vector<SessionEffect>& effects);
    // Lets the current connection go, with the timers that ran for it; closing it is the caller's.
    std::shared_ptr<FramedConnection> detachConnection();
    void closeConnection();
    void closeGracefully(const std::shared_ptr<FramedConnection>& connection);
    void startWatchdog();
    void stopWatchdog();
    void scheduleWatchdogTick(const std::shared_ptr<asio::steady_timer>& timer);
    void armSetupDeadline(std::int64_t ms, SessionFailure reason);
    void stopSetupDeadline();
    void forgetPeer();

    // Intake and ending.
    void takeConnection(const std::shared_ptr<FramedConnection>& connection);
    void secured();
    void refuseBusy(const std::shared_ptr<FramedConnection>& connection);
    void sendBusy(const std::shared_ptr<FramedConnection>& connection);
    void endSession(std::optional<Event::Notice> why, Ending ending);
    void fail(SessionFailure reason) { endSession(Event::Notice::failed(reason), Ending::closeConnection); }

    // Inbound messages.
    void rejectFrame(const ProtocolError& error);
    void dispatch(const Message& message);
    void handleHello(const Hello& hello);
    void startSession();
    Capabilities localCapabilities() const;
    void handleMappingConfig(const MappingConfig& config);
    void handleSessionStart();
    void activate();
    void handlePairRequest(const PairRequest& request);
    void handlePointerBatch(const PointerBatch& batch);

    Configuration configuration_;
    asio::io_context& queue_;
    std::shared_ptr<DiagnosticsRecorder> diagnostics_;
    std::shared_ptr<InputInjector> injector_;
    std::shared_ptr<DeviceStore> deviceStore_;
    std::shared_ptr<const MonotonicClock> clock_;
    DisplayProvider displayProvider_;
    InjectionPermitted injectionPermitted_;
    EventHandler eventHandler_;
    SessionLink link_;
    std::optional<Peer> peer_;
    std::optional<PairRequest> pendingPairRequest_;
    // The peer said it stops: the connection's end that follows, however abrupt, is no failure.
    bool peerStopped_ = false;
    std::optional<MappingConfig> mapping_;
    std::optional<AbsoluteMapping> absoluteMapping_;
    std::optional<DisplayInfo> mappedDisplay_;
    Point pointer_{};
    std::optional<HeartbeatWatchdog> watchdog_;
    std::shared_ptr<asio::steady_timer> watchdogTimer_;
    std::shared_ptr<asio::steady_timer> setupDeadline_;
    RateLimiter rateLimiter_;
    std::uint32_t geometryVersion_ = 1;
    std::map<const FramedConnection*, std::shared_ptr<FramedConnection>> closingConnections_;
    bool pairingModeActive_ = false;
};

} // namespace quillsway
