#pragma once

#include "client/BatchPacer.hpp"
#include "client/OutboundQueue.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/PairingCode.hpp"
#include "protocol/Capabilities.hpp"
#include "protocol/DisplayList.hpp"
#include "protocol/InboundSequencer.hpp"
#include "protocol/MappingConfig.hpp"
#include "protocol/Message.hpp"
#include "protocol/OutboundSequencer.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/Uuid.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "session/MonotonicClock.hpp"
#include "session/SessionEffect.hpp"
#include "session/SessionStateMachine.hpp"
#include "transport/Endpoint.hpp"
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

// The tablet's side of the protocol: one connection to one computer, the handshake
// (hello, and a pairing request on a pairing code's key), the negotiation of displays
// and mapping, the input session on the user's request, and the input path with its
// batching, heartbeat, pong watchdog and backpressure. Everything runs on `queue`; the
// owner calls in from there (or through `perform`) and events are reported there.
// Owned by shared_ptr; connections and timers hold it weakly.
class ClientSessionCoordinator : public std::enable_shared_from_this<ClientSessionCoordinator> {
public:
    struct Configuration {
        Configuration(Uuid deviceID, std::string deviceName, std::string appVersion, std::string platform,
                      CaptureCapabilities capture)
            : deviceID(deviceID),
              deviceName(std::move(deviceName)),
              appVersion(std::move(appVersion)),
              platform(std::move(platform)),
              capture(capture) {}

        Uuid deviceID;
        std::string deviceName;
        std::string appVersion;
        std::string platform;
        CaptureCapabilities capture;
        std::int64_t batchIntervalMs = 8;       // pointer batches leave at most this often; 2 at the least
        std::int64_t heartbeatIntervalMs = 500; // 100 at the least
        std::int64_t watchdogTimeoutMs = 2000;  // without a pong this long, an active session is suspended
        bool includePeerToPeer = true;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // What the computer said about itself.
    struct ServerInfo {
        Uuid id;
        std::string name;
        Capabilities capabilities;
        friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
    };

    struct Event {
        struct StateChanged {
            SessionState state;
            friend bool operator==(const StateChanged&, const StateChanged&) = default;
        };
        struct ServerInfoChanged {
            ServerInfo info;
            friend bool operator==(const ServerInfoChanged&, const ServerInfoChanged&) = default;
        };
        struct DisplaysChanged {
            DisplayList list;
            friend bool operator==(const DisplaysChanged&, const DisplaysChanged&) = default;
        };
        struct MappingAnswered {
            MappingAck ack;
            friend bool operator==(const MappingAnswered&, const MappingAnswered&) = default;
        };
        struct Paired {
            Uuid computerID;
            std::string name;
            friend bool operator==(const Paired&, const Paired&) = default;
        };
        struct PairingRejected {
            std::string reason;
            friend bool operator==(const PairingRejected&, const PairingRejected&) = default;
        };
        struct ServerPaused {
            std::string reason;
            friend bool operator==(const ServerPaused&, const ServerPaused&) = default;
        };
        struct ServerError {
            std::string code;
            std::string message;
            friend bool operator==(const ServerError&, const ServerError&) = default;
        };
        struct RoundTrip {
            double ms;
            friend bool operator==(const RoundTrip&, const RoundTrip&) = default;
        };
        struct Failed {
            std::string reason;
            friend bool operator==(const Failed&, const Failed&) = default;
        };
        // The connection fell behind: the backlog was dropped and the session suspended.
        struct Overflow {
            friend bool operator==(const Overflow&, const Overflow&) = default;
        };

        std::variant<StateChanged, ServerInfoChanged, DisplaysChanged, MappingAnswered, Paired, PairingRejected,
                     ServerPaused, ServerError, RoundTrip, Failed, Overflow>
            value;

        friend bool operator==(const Event&, const Event&) = default;
    };

    using EventHandler = std::function<void(const Event&)>;

    // More bytes than this waiting on the connection stop the input session.
    static constexpr std::int64_t maxInFlightBytes = 512 * 1024;
    static constexpr std::int64_t maxPendingFrames = 256;

    static std::shared_ptr<ClientSessionCoordinator> create(Configuration configuration, asio::io_context& queue,
                                                            std::shared_ptr<DeviceStore> deviceStore,
                                                            std::shared_ptr<const MonotonicClock> clock,
                                                            std::shared_ptr<DiagnosticsRecorder> diagnostics);

    ClientSessionCoordinator(const ClientSessionCoordinator&) = delete;
    ClientSessionCoordinator& operator=(const ClientSessionCoordinator&) = delete;

    // Called synchronously on `queue`, in the order things happen.
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    // Runs `work` later on `queue`; the one operation that may be called from any thread.
    void perform(std::function<void()> work);

    // A pairing code gives the pairing key; otherwise the stored key of `computerID`. False,
    // with a `no_credentials` failure and nothing else changed, when neither is there.
    bool connect(const Endpoint& endpoint, std::optional<Uuid> computerID, std::optional<PairingCode> code);
    void disconnect();

    void configureMapping(const MappingConfig& mapping);
    void requestStart();
    void pause(const std::string& reason);
    void stopSession(const std::string& reason);
    void releaseAll();

    // Input; ignored unless the session is active under a mapping the computer accepted.
    void submit(const PointerSample& sample);
    void sendButton(MouseButton button, ButtonAction action, std::int64_t clickCount);
    void sendScroll(double deltaX, double deltaY);
    void sendModifier(ModifierKey modifier, ButtonAction action);

    SessionState state() const { return machine_.state(); }
    const Configuration& configuration() const { return configuration_; }
    const std::optional<ServerInfo>& server() const { return server_; }
    const std::optional<DisplayList>& displays() const { return displays_; }
    const std::optional<MappingConfig>& mapping() const { return mapping_; }
    const std::optional<std::uint32_t>& acknowledgedMappingVersion() const { return acknowledgedMappingVersion_; }
    // The computer this connection is for; after pairing, the one just paired with.
    const std::optional<Uuid>& targetComputerID() const { return targetComputerID_; }
    bool wantsActive() const { return wantsActive_; }

private:
    ClientSessionCoordinator(Configuration configuration, asio::io_context& queue,
                             std::shared_ptr<DeviceStore> deviceStore, std::shared_ptr<const MonotonicClock> clock,
                             std::shared_ptr<DiagnosticsRecorder> diagnostics);

    // Shared steps.
    void emit(Event event);
    void announce(SessionState state);
    // `then` runs when the bytes are written or refused.
    void send(Message message, FramedConnection::SendCompletion then = {});
    void reply(const ProtocolError& error);
    bool transition(SessionState target);
    void apply(const std::vector<SessionEffect>& effects);
    void releaseConnection();
    void sendFinalStop(const std::string& reason);
    void stopTimers();
    void teardown(const std::string& reason, bool announceIdle);
    void fail(const std::string& reason);
    void sendReleaseAll();

    // The connection and inbound messages.
    void handleConnectionEvent(const FramedConnection::Event& event);
    void secured();
    void handleFrame(std::span<const std::uint8_t> bytes);
    void dispatch(const Message& message);
    void handleHello(const Hello& hello);
    void handlePairConfirm(const PairConfirm& confirm);
    void handleCapabilities(const Capabilities& capabilities);
    void handleDisplayList(const DisplayList& list);
    void handleMappingAck(const MappingAck& ack);
    void handlePong(const Pong& pong);
    // From `suspended` there is no direct way to `negotiating`: it goes through `ready`.
    bool renegotiate();

    // Timers and the outbound path.
    // The configured interval, raised to the shortest the design allows; what is announced.
    std::int64_t batchIntervalMs() const;
    void startBatching();
    void stopBatching();
    void armBatchTimer();
    void awaitBatchTimer();
    void startHeartbeatTimer();
    void heartbeatTick();
    void flushOutbound();
    void checkBackpressure();
    template <typename Tick>
    void repeat(const std::shared_ptr<asio::steady_timer>& timer, std::chrono::milliseconds interval, Tick tick);

    Configuration configuration_;
    asio::io_context& queue_;
    std::shared_ptr<DiagnosticsRecorder> diagnostics_;
    std::shared_ptr<DeviceStore> deviceStore_;
    std::shared_ptr<const MonotonicClock> clock_;
    EventHandler eventHandler_;
    SessionStateMachine machine_;
    std::shared_ptr<FramedConnection> connection_;
    InboundSequencer sequencer_;
    OutboundSequencer outSequencer_;
    std::optional<Uuid> sessionID_;
    OutboundQueue outbound_{maxPendingFrames};
    std::optional<BatchPacer> batchPacer_; // while active
    std::shared_ptr<asio::steady_timer> batchTimer_;
    std::optional<std::uint64_t> batchTimerDueNs_; // the clock's time the armed timer stands for
    std::shared_ptr<asio::steady_timer> heartbeatTimer_;
    std::map<std::uint64_t, std::uint64_t> pendingPings_; // nonce -> send time
    std::uint64_t pingNonce_ = 0;
    std::uint64_t lastPongNs_ = 0;
    std::optional<PairingCode> bootstrapCode_;
    std::optional<Uuid> targetComputerID_;
    std::optional<ServerInfo> server_;
    std::optional<DisplayList> displays_;
    std::optional<MappingConfig> mapping_;
    std::optional<std::uint32_t> acknowledgedMappingVersion_;
    bool wantsActive_ = false;
};

} // namespace quillsway
