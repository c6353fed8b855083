#pragma once

#include "input/AbsoluteMapping.hpp"
#include "input/InputInjector.hpp"
#include "pairing/DeviceStore.hpp"
#include "protocol/DisplayInfo.hpp"
#include "protocol/InboundSequencer.hpp"
#include "protocol/MappingConfig.hpp"
#include "protocol/Message.hpp"
#include "protocol/PairingMessages.hpp"
#include "protocol/Point.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/RateLimiter.hpp"
#include "protocol/Uuid.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "session/HeartbeatWatchdog.hpp"
#include "session/MonotonicClock.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionStateMachine.hpp"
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
        Configuration(Uuid macID, std::string macName, std::string appVersion)
            : macID(macID), macName(std::move(macName)), appVersion(std::move(appVersion)) {}

        Uuid macID;
        std::string macName;
        std::string appVersion;
        std::int64_t watchdogTimeoutMs = 2000;
        double rateLimitPerSecond = 4000.0;
        double rateLimitBurst = 2000.0;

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
        struct Notice {
            std::string text;
            friend bool operator==(const Notice&, const Notice&) = default;
        };

        std::variant<StateChanged, PeerChanged, PairingRequested, PairingCompleted, MappingChanged, Notice> value;

        friend bool operator==(const Event&, const Event&) = default;
    };

    using EventHandler = std::function<void(const Event&)>;
    // Both answer at once on `queue`, without waiting for another thread.
    using DisplayProvider = std::function<std::vector<DisplayInfo>()>;
    using InjectionPermitted = std::function<bool()>;

    static std::shared_ptr<ServerSessionCoordinator> create(Configuration configuration, asio::io_context& queue,
                                                            std::shared_ptr<InputInjector> injector,
                                                            std::shared_ptr<DeviceStore> deviceStore,
                                                            DisplayProvider displayProvider,
                                                            InjectionPermitted injectionPermitted,
                                                            std::shared_ptr<const MonotonicClock> clock,
                                                            std::shared_ptr<DiagnosticsRecorder> diagnostics);

    ServerSessionCoordinator(const ServerSessionCoordinator&) = delete;
    ServerSessionCoordinator& operator=(const ServerSessionCoordinator&) = delete;

    // Called synchronously on `queue`, in the order things happen.
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }

    // Runs `work` later on `queue`; the one operation that may be called from any thread.
    void perform(std::function<void()> work);

    // Takes the connection (unstarted or started) and starts it; false when a live
    // session refuses it as busy: it then gets one `busy` error and is closed.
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

    SessionState state() const { return machine_.state(); }
    const Configuration& configuration() const { return configuration_; }
    // The identifier this side chose for the current session, once chosen.
    const std::optional<Uuid>& sessionID() const { return sessionID_; }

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

    // Shared steps.
    void emit(Event::StateChanged event) { emit(Event{event}); }
    void emit(Event event);
    void notice(std::string text);
    void send(Message message);
    void reply(const ProtocolError& error);
    bool moveTo(SessionState target);
    void apply(const std::vector<SessionEffect>& effects);
    void resetMachine();
    void closeConnection();
    void closeGracefully(const std::shared_ptr<FramedConnection>& connection);
    void startWatchdog();
    void stopWatchdog();
    void scheduleWatchdogTick(const std::shared_ptr<asio::steady_timer>& timer);
    void forgetPeer();

    // Intake and ending.
    void refuseBusy(const std::shared_ptr<FramedConnection>& connection);
    void handleRefusedEvent(const std::shared_ptr<FramedConnection>& connection,
                            const FramedConnection::Event& event);
    void fail(const std::string& reason);
    void connectionLost();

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
    SessionStateMachine machine_;
    std::shared_ptr<FramedConnection> connection_;
    InboundSequencer sequencer_;
    std::uint64_t outSequence_ = 0;
    std::optional<Uuid> sessionID_;
    std::optional<Peer> peer_;
    std::optional<PairRequest> pendingPairRequest_;
    std::optional<MappingConfig> mapping_;
    std::optional<AbsoluteMapping> absoluteMapping_;
    std::optional<DisplayInfo> mappedDisplay_;
    Point pointer_{};
    std::optional<HeartbeatWatchdog> watchdog_;
    std::shared_ptr<asio::steady_timer> watchdogTimer_;
    RateLimiter rateLimiter_;
    std::uint32_t geometryVersion_ = 1;
    std::map<const FramedConnection*, std::shared_ptr<FramedConnection>> closingConnections_;
    bool wasActiveBeforeNegotiation_ = false;
    bool pairingModeActive_ = false;
};

} // namespace quillsway
