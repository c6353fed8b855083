/*
 * Runs the computer side on one asio queue: the constructor wires the device store, diagnostics,
 * coordinator and advertiser to it, and listener changes are posted onto it. The key lookup runs
 * at each handshake and reads a pairing key that updateListener replaces from its caller's thread,
 * so a mutex guards it. New connections go to the coordinator. Failed handshakes are logged at
 * once and then summarised at most once a minute through one timer.
 */
#include "server/ServerHost.hpp"

#include "pairing/DeviceKey.hpp"
#include "protocol/SessionReason.hpp"
#include "support/Log.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace quillsway {
namespace {

// A stranger can fail handshakes as fast as the network allows: the log shows
// the first at once and then at most one summary line a minute.
constexpr auto failureLogInterval = std::chrono::minutes(1);
// Lets the final stop message leave before the queue stops.
constexpr auto shutdownGrace = std::chrono::milliseconds(300);

} // namespace

// Out-of-range requests clamp: −5 gives 0, and 70000 gives 65535.
std::uint16_t ServerHost::listenerPort(std::int64_t preferredPort) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(preferredPort, 0, 65535));
}

// deviceStore_ and diagnostics_ are declared before coordinator_ in the header, so they are set by
// the time the coordinator is created with them.
ServerHost::ServerHost(Services services)
    : deviceStore_(std::move(services.deviceStore)),
      diagnostics_(std::make_shared<DiagnosticsRecorder>()),
      coordinator_(ServerSessionCoordinator::create(services.configuration, queue_, std::move(services.injector),
                                                    deviceStore_, std::move(services.displayProvider),
                                                    std::move(services.injectionPermitted), std::move(services.clock),
                                                    diagnostics_)),
      advertiser_(ServiceAdvertiser::create(queue_)),
      computerID_(services.configuration.computerID),
      failureLogWindow_(queue_) {
    // The host outlives every handler call: they run only while its queue runs.
    advertiser_->setHandler([this](const ServiceAdvertiser::Event& event) { onListenerEvent(event); });
}

ServerHost::~ServerHost() {
    if (!shutDown_) shutdown(std::string(rawValue(SessionReason::listenerOff)));
}

void ServerHost::setServerEventHandler(ServerSessionCoordinator::EventHandler handler) {
    coordinator_->setEventHandler(std::move(handler));
}

void ServerHost::setListenerEventHandler(ServiceAdvertiser::Handler handler) { listenerHandler_ = std::move(handler); }

std::vector<SecureTransport::PSK> ServerHost::listenerKeys(const std::optional<PairingCode>& pairingCode) const {
    std::vector<SecureTransport::PSK> keys;
    for (auto& [id, key] : deviceStore_->allKeys()) {
        keys.push_back({DeviceKey::deviceIdentity(id), std::move(key)});
    }
    if (pairingCode) keys.push_back({std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(*pairingCode)});
    return keys;
}

std::optional<Bytes> ServerHost::keyFor(std::string_view identity) {
    // The lock pairs with updateListener, which replaces the key while lookups may run.
    if (identity == DeviceKey::pairingIdentity) {
        std::lock_guard guard(pairingKeyLock_);
        return pairingKey_;
    }
    const auto separator = identity.find(':');
    if (separator == std::string_view::npos) return std::nullopt;
    const auto id = Uuid::parse(std::string(identity.substr(separator + 1)));
    // Rebuilding the identity from the parsed id and comparing rejects any text that parses but
    // differs from the form deviceIdentity gives.
    if (!id || DeviceKey::deviceIdentity(*id) != identity) return std::nullopt;
    return deviceStore_->readKey(*id);
}

std::size_t ServerHost::updateListener(const ListenerSettings& settings, const std::optional<PairingCode>& pairingCode,
                                       std::function<void()> applied) {
    {
        std::lock_guard guard(pairingKeyLock_);
        // Set before the key count and before the start is posted, so the first handshake already
        // sees it.
        pairingKey_ = pairingCode ? std::optional(DeviceKey::pairingKey(*pairingCode)) : std::nullopt;
    }
    const auto count = listenerKeys(pairingCode).size();
    if (count == 0) {
        stopListener(std::move(applied));
        return 0;
    }
    asio::post(queue_, [this, settings, applied = std::move(applied)] {
        advertiser_->setLoopbackOnly(settings.loopbackOnly);
        // The lookup reads the store and the pairing key as they are at each handshake.
        advertiser_->start(
            settings.serviceName, computerID_, [this](std::string_view identity) { return keyFor(identity); },
            listenerPort(settings.preferredPort), settings.includePeerToPeer);
        if (applied) applied();
    });
    return count;
}

void ServerHost::stopListener(std::function<void()> applied) {
    asio::post(queue_, [this, applied = std::move(applied)] {
        advertiser_->stop();
        if (applied) applied();
    });
}

void ServerHost::startThread() {
    // The work guard keeps run() from returning while the queue has nothing to do.
    work_.emplace(queue_.get_executor());
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "quillsway.net");
        queue_.run();
    });
}

void ServerHost::shutdown(const std::string& reason) {
    // Set first so the destructor does not run this a second time.
    shutDown_ = true;
    if (!thread_.joinable()) return;
    asio::post(queue_, [this, reason] {
        coordinator_->disconnect(reason);
        advertiser_->stop();
        // Cancelling makes the pending wait end with an error, so no summary is logged after
        // shutdown.
        failureLogWindow_.cancel();
        auto grace = std::make_shared<asio::steady_timer>(queue_, shutdownGrace);
        // The handler holds the timer, so the timer lives until it fires and stops the queue.
        grace->async_wait([this, grace](const asio::error_code&) { queue_.stop(); });
    });
    // Dropping the guard lets run() end once stopped; join waits for the posted steps.
    work_.reset();
    thread_.join();
}

void ServerHost::onListenerEvent(const ServiceAdvertiser::Event& event) {
    if (const auto* arrival = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value)) {
        coordinator_->acceptConnection(arrival->connection);
        return;
    }
    // Unlike new connections, failures fall through and also reach the listener handler.
    if (const auto* failure = std::get_if<ServiceAdvertiser::Event::HandshakeFailed>(&event.value)) {
        countFailedHandshake(failure->reason);
    }
    if (listenerHandler_) listenerHandler_(event);
}

void ServerHost::countFailedHandshake(const std::string& reason) {
    diagnostics_->recordFailedHandshake();
    lastFailure_ = reason;
    if (failureLogWindowOpen_) {
        ++unloggedFailures_;
        return;
    }
    Log::notice("listener: a connection failed its handshake (" + reason + ")");
    failureLogWindowOpen_ = true;
    holdFailureLog();
}

void ServerHost::holdFailureLog() {
    failureLogWindow_.expires_after(failureLogInterval);
    failureLogWindow_.async_wait([this](const asio::error_code& error) {
        if (!error) logFailedHandshakes();
    });
}

// Closes the window after a quiet minute; otherwise logs the count and waits again. A failure at
// time 0 is logged at once, and four more before one minute give one summary at one minute. If
// none follow by two minutes, the window closes and the next failure is logged at once.
void ServerHost::logFailedHandshakes() {
    if (unloggedFailures_ == 0) {
        failureLogWindowOpen_ = false;
        return;
    }
    Log::notice("listener: " + std::to_string(unloggedFailures_) +
                " more connection(s) failed their handshake in the last minute (last: " + lastFailure_ + ")");
    unloggedFailures_ = 0;
    holdFailureLog();
}

} // namespace quillsway
