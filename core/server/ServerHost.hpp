#pragma once

#include "input/InputInjector.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/PairingCode.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsRecorder.hpp"
#include "session/MonotonicClock.hpp"
#include "transport/SecureTransport.hpp"
#include "transport/ServiceAdvertiser.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillsway {

// The computer side, wired once: the network queue (one io_context, run by one
// thread of its own or by a test), the device store, the session coordinator and
// the advertiser whose listener offers the store's keys. Listener connections
// reach the coordinator only after their handshake; failed handshakes are counted
// in the diagnostics and logged at most once a minute.
class ServerHost {
public:
    // What the platform supplies.
    struct Services {
        ServerSessionCoordinator::Configuration configuration;
        std::shared_ptr<InputInjector> injector;
        std::shared_ptr<DeviceStore> deviceStore;
        ServerSessionCoordinator::DisplayProvider displayProvider;
        ServerSessionCoordinator::InjectionPermitted injectionPermitted;
        std::shared_ptr<const MonotonicClock> clock;
    };

    struct ListenerSettings {
        std::string serviceName;
        std::int64_t preferredPort = 0; // clamped into 0…65535; 0 lets the system choose
        bool includePeerToPeer = true;
        bool loopbackOnly = false; // unreachable from the network and unpublished
        friend bool operator==(const ListenerSettings&, const ListenerSettings&) = default;
    };

    // The port a listener asks for: `preferredPort` clamped into 0…65535.
    static std::uint16_t listenerPort(std::int64_t preferredPort);

    explicit ServerHost(Services services);
    // Shuts down if the owner has not.
    ~ServerHost();
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    asio::io_context& queue() { return queue_; }
    const std::shared_ptr<ServerSessionCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<DeviceStore>& deviceStore() const { return deviceStore_; }
    const std::shared_ptr<DiagnosticsRecorder>& diagnostics() const { return diagnostics_; }

    // Set before the queue runs. Both are called on the queue. The advertiser's
    // new connections go to the coordinator and are not passed on.
    void setServerEventHandler(ServerSessionCoordinator::EventHandler handler);
    void setListenerEventHandler(ServiceAdvertiser::Handler handler);

    // Every readable paired device's key, then the pairing entry while a code is shown.
    std::vector<SecureTransport::PSK> listenerKeys(const std::optional<PairingCode>& pairingCode) const;

    // Takes the pairing key (or none) and counts the key set here; then on the queue
    // stops the listener when the set is empty, or starts it unless it runs with these
    // settings already. Its handshakes read the store and the pairing key as they are
    // then, so a device paired or unpaired counts at once: no restart, same port.
    // Returns the number of keys. `applied` runs on the queue in the same step as the
    // change: after every event the old listener delivered, before any of the new one's.
    std::size_t updateListener(const ListenerSettings& settings, const std::optional<PairingCode>& pairingCode,
                               std::function<void()> applied = {});
    // On the queue: stops the listener, then runs `applied`.
    void stopListener(std::function<void()> applied = {});

    // Runs the queue on a thread named "quillsway.net" until `shutdown`.
    void startThread();
    // Releases all input, ends the session with `reason`, withdraws the service,
    // lets the final message leave and joins the thread. Call once, not on the
    // queue. Without a thread of its own the owner runs the queue, and this does nothing.
    void shutdown(const std::string& reason);

private:
    // The listener's lookup: the pairing key while a code is shown, or a paired device's key.
    std::optional<Bytes> keyFor(std::string_view identity);
    void onListenerEvent(const ServiceAdvertiser::Event& event);
    void countFailedHandshake(const std::string& reason);
    void holdFailureLog();
    void logFailedHandshakes();

    asio::io_context queue_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::shared_ptr<DeviceStore> deviceStore_;
    std::shared_ptr<DiagnosticsRecorder> diagnostics_;
    std::shared_ptr<ServerSessionCoordinator> coordinator_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    ServiceAdvertiser::Handler listenerHandler_;
    Uuid computerID_;

    // Failed handshakes since the last log line, and the window that holds the next one back.
    asio::steady_timer failureLogWindow_;
    bool failureLogWindowOpen_ = false;
    std::uint64_t unloggedFailures_ = 0;
    std::string lastFailure_;
    bool shutDown_ = false;
    std::mutex pairingKeyLock_;
    std::optional<Bytes> pairingKey_;
};

} // namespace quillsway
