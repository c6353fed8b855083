/*
 * Holds what the views show and carries it between the main thread and the host's network queue.
 * Settings come from the defaults store, paired devices from the device store, and a ServerHost
 * runs the session coordinator and listener. View commands are posted to the host queue through
 * onQueue, and server and listener events come back through NetworkReports to be applied here.
 * Most property changes go through assign, which signals only on a real change. The listener is
 * updated whenever input, port, peer-to-peer, device ids or the pairing code change. A generation
 * counter ignores reports from a listener that was replaced.
 */
#include "model/AppModel.hpp"

#include "model/ModelValues.hpp"
#include "pairing/SettingsFileMetadataStore.hpp"
#include "protocol/SessionReason.hpp"
#include "session/KernelClock.hpp"
#include "support/Log.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

namespace quillsway {
namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// A set, so neither order nor renames change the comparison made on it.
std::set<Uuid> idsOf(const std::vector<KnownDevice>& devices) {
    std::set<Uuid> ids;
    for (const auto& device : devices) ids.insert(device.id);
    return ids;
}

// One line for the debug log; events carry no secrets.
std::string describe(const ServerSessionCoordinator::Event& event) {
    using Event = ServerSessionCoordinator::Event;
    std::ostringstream text;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Event::StateChanged>) {
                text << "stateChanged(" << rawValue(value.state) << ")";
            } else if constexpr (std::is_same_v<T, Event::PeerChanged>) {
                text << "peerChanged(";
                if (value.peer) text << value.peer->name << ", " << value.peer->id.toString();
                text << ")";
            } else if constexpr (std::is_same_v<T, Event::PairingRequested>) {
                text << "pairingRequested(" << value.deviceID.toString() << ", " << value.name
                     << (value.replacesPairedDevice ? ", replaces a paired device" : "") << ")";
            } else if constexpr (std::is_same_v<T, Event::PairingCompleted>) {
                text << "pairingCompleted(" << value.deviceID.toString() << ", " << value.name << ")";
            } else if constexpr (std::is_same_v<T, Event::MappingChanged>) {
                text << "mappingChanged(";
                if (value.mapping) {
                    text << rawValue(value.mapping->mode) << " on display " << value.mapping->displayID << ", version "
                         << value.mapping->mappingVersion;
                }
                text << ")";
            } else {
                text << "notice(" << value.text() << ")";
            }
        },
        event.value);
    return text.str();
}

} // namespace

AppModel::AppModel(Setup setup, QObject* parent)
    : QObject(parent),
      platform_(std::move(setup.platform)),
      defaults_(std::move(setup.defaults)),
      pairingWindow_(setup.pairingWindow),
      loopbackOnly_(setup.loopbackOnly),
      pairingClock_(std::move(setup.pairingClock)),
      permission_(new PermissionManager(platform_.checkPermissions, setup.permissionGuide, setup.permissionInterval,
                                        this, platform_.askForInput)),
      deviceStore_(std::make_shared<DeviceStore>(std::move(setup.secrets),
                                                 std::make_unique<SettingsFileMetadataStore>(defaults_, metadataKey))),
      computerName_(setup.computerName.empty() ? "Computer" : std::move(setup.computerName)),
      appVersion_(setup.appVersion.empty() ? "0" : std::move(setup.appVersion)) {
    // An id that is absent or does not parse is replaced by a random one and written back, so
    // later starts reuse it.
    if (const auto stored = defaults_->string(computerIDKey); stored && Uuid::parse(*stored)) {
        computerID_ = *Uuid::parse(*stored);
    } else {
        computerID_ = Uuid::random();
        defaults_->setString(computerIDKey, computerID_.toString());
    }
    // With nothing stored: input on, port 0, peer-to-peer on.
    inputEnabled_ = defaults_->boolean("inputEnabled").value_or(true);
    preferredPort_ = defaults_->integer("preferredPort").value_or(0);
    includePeerToPeer_ = defaults_->boolean("includePeerToPeer").value_or(true);
    // False when the platform gives no way to ask.
    startAtLogin_ = platform_.startsAtLogin && platform_.startsAtLogin();
    // A refused read takes precedence over a moved-aside file; both set the settings problem
    // before anything else runs.
    if (const auto failure = defaults_->readFailure()) {
        problems_[ProblemSource::settings] =
            "Settings cannot be read (" + failure->message() + "); defaults are in use and changes are not saved.";
    } else if (const auto aside = defaults_->movedAsideTo()) {
        problems_[ProblemSource::settings] =
            "The settings file was damaged and was moved to " + aside->string() + "; defaults are in use.";
    }

    ServerSessionCoordinator::Configuration configuration(computerID_, computerName_, appVersion_);
    configuration.watchdogTimeoutMs = 2000;
    configuration.rateLimitPerSecond = 4000.0;
    configuration.rateLimitBurst = 2000.0;
    // The display and trust lambdas capture the holders, not this, so the host reads whatever
    // refreshDisplays and refreshStatus last stored in them.
    host_ = std::make_unique<ServerHost>(ServerHost::Services{
        std::move(configuration), platform_.injector, deviceStore_, [cache = displayCache_] { return cache->value(); },
        [box = trustedBox_] { return box->value(); }, std::make_shared<SystemClock>()});

    // Either thread may report a change; the model takes it on the main thread.
    deviceStore_->setOnChange([this](const std::vector<KnownDevice>& devices) {
        // The device list is copied into the queued call, which runs handleDevicesChanged on the
        // model's thread.
        QMetaObject::invokeMethod(
            this, [this, devices] { handleDevicesChanged(devices); }, Qt::QueuedConnection);
    });
    // The error is logged at once on the reporting thread; only the problem text waits for the
    // main thread.
    deviceStore_->setOnError([this](const std::string& message) {
        Log::error("device store: " + message);
        QMetaObject::invokeMethod(
            this, [this, message] { setProblem(ProblemSource::deviceStore, "Paired devices: " + message); },
            Qt::QueuedConnection);
    });
    // A crash may have stopped a pairing or an unpairing between its steps; a lost list
    // gives back the devices whose keys remain, so their tablets need not pair again.
    const auto reconciled = deviceStore_->reconcile(recoveredDeviceName);
    if (reconciled.recovered > 0) {
        Log::notice("device store: recovered " + std::to_string(reconciled.recovered) +
                    " paired device(s) from their keys");
    }
    if (reconciled.finished + reconciled.dropped + reconciled.deleted > 0) {
        Log::notice("device store: finished " + std::to_string(reconciled.finished) +
                    " interrupted pairing(s), dropped " + std::to_string(reconciled.dropped) +
                    " device(s) without their key, deleted " + std::to_string(reconciled.deleted) +
                    " key(s) without a device");
    }
    // Each tick forces a save and checks again; checkSettingsSaved starts the timer on a save
    // failure and stops it once saving works.
    saveRetry_.setInterval(setup.saveRetryInterval);
    connect(&saveRetry_, &QTimer::timeout, this, [this] {
        defaults_->saveNow();
        checkSettingsSaved();
    });
    checkSettingsSaved();

    // Read after reconcile, so the list already holds any recovered devices.
    knownDevices_ = deviceStore_->devices();
    devicesModel_->setDevices(knownDevices_);
    Log::notice("model init: " + std::to_string(knownDevices_.size()) + " known device(s), inputEnabled " +
                boolText(inputEnabled_));
    // Created after host_ because it needs the host's queue; both handlers are installed before
    // startThread, so no event can arrive without one.
    networkReports_ = std::make_unique<NetworkReports>(*this, host_->queue());
    host_->setServerEventHandler([this](const ServerSessionCoordinator::Event& event) {
        networkReports_->add([this, event] { handleServerEvent(event); });
    });
    host_->setListenerEventHandler([this](const ServiceAdvertiser::Event& event) {
        networkReports_->add([this, event] { handleListenerEvent(event); });
    });
    host_->startThread();

    // Fills the display cache the host's display lambda reads.
    refreshDisplays();

    // lastTrusted_ is the baseline refreshStatus compares against; the box gives the same value to
    // the host.
    lastTrusted_ = permission_->isTrusted();
    trustedBox_->setValue(lastTrusted_);

    connect(&diagnosticsTimer_, &QTimer::timeout, this, &AppModel::refreshStatus);
    // A right granted in a dialog can be followed at once by a session start.
    connect(permission_, &PermissionManager::isTrustedChanged, this, &AppModel::refreshStatus);
    diagnosticsTimer_.start(setup.statusInterval);

    // A disabled start still runs stopListener, which also disconnects any session.
    if (inputEnabled_) {
        updateListener();
    } else {
        stopListener();
    }
}

// Safe to reach after an explicit shutdown: shutDown_ makes the second call return at once.
AppModel::~AppModel() { shutdown(); }

void AppModel::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // Timers stop first so no retry or status refresh runs while the host goes down.
    diagnosticsTimer_.stop();
    saveRetry_.stop();
    if (!defaults_->saveNow()) Log::error("quit with settings that could not be saved");
    pairingTimeout_.reset();
    host_->shutdown(std::string(rawValue(SessionReason::quit)));
    // Cleared so later store changes and errors no longer queue calls onto this model.
    deviceStore_->setOnChange(nullptr);
    deviceStore_->setOnError(nullptr);
}

template <typename T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void AppModel::onQueue(std::function<void(ServerSessionCoordinator&)> work) {
    // Captures the coordinator, not this, so the work touches only host-side state when it runs on
    // the host queue.
    asio::post(host_->queue(), [coordinator = host_->coordinator(), work = std::move(work)] { work(*coordinator); });
}

// Settings.

// The settings source's problem follows the file: a refused read, then unsaved changes,
// then a file moved aside, each until it no longer holds.
void AppModel::checkSettingsSaved() {
    // While a read failure stands, its problem text stays and no retry is started.
    if (defaults_->readFailure()) return;
    if (const auto failure = defaults_->saveFailure()) {
        setProblem(ProblemSource::settings,
                   "Settings are not saved (" + failure->message() + "); they are tried again until they are.");
        if (!saveRetry_.isActive()) saveRetry_.start();
        return;
    }
    saveRetry_.stop();
    // A moved-aside file keeps its problem text even after saves succeed.
    if (!defaults_->movedAsideTo()) setProblem(ProblemSource::settings, {});
}

// Saved before the field changes, and dropUntrueNotice runs after, so turning input back on clears
// an emergency-stop notice.
void AppModel::setInputEnabled(bool enabled) {
    defaults_->setBoolean("inputEnabled", enabled);
    checkSettingsSaved();
    assign(inputEnabled_, enabled, &AppModel::inputEnabledChanged);
    dropUntrueNotice();
    if (enabled) {
        updateListener();
    } else {
        stopListener();
    }
}

void AppModel::setPreferredPort(std::int64_t port) {
    defaults_->setInteger("preferredPort", port);
    checkSettingsSaved();
    assign(preferredPort_, port, &AppModel::preferredPortChanged);
    updateListener();
}

void AppModel::setIncludePeerToPeer(bool include) {
    defaults_->setBoolean("includePeerToPeer", include);
    checkSettingsSaved();
    assign(includePeerToPeer_, include, &AppModel::includePeerToPeerChanged);
    updateListener();
}

void AppModel::setStartAtLogin(bool start) {
    // Without a platform hook the call does nothing; only std::system_error is caught, and on
    // failure startAtLogin_ keeps its old value.
    if (!platform_.setStartAtLogin) return;
    try {
        platform_.setStartAtLogin(start);
        setProblem(ProblemSource::startAtLogin, {});
        assign(startAtLogin_, start, &AppModel::startAtLoginChanged);
        Log::info(std::string("start at login ") + (start ? "on" : "off"));
    } catch (const std::system_error& error) {
        Log::error(std::string("start at login: ") + error.what());
        setProblem(ProblemSource::startAtLogin,
                   std::string("Start at login cannot be turned ") + (start ? "on" : "off") + ": " + error.what());
    }
}

// The listener.

void AppModel::updateListener() {
    // After shutdown or with input off, the listener stays as it is.
    if (!inputEnabled_ || shutDown_) return;
    const ServerHost::ListenerSettings settings{computerName_, ServerHost::listenerPort(preferredPort_),
                                                includePeerToPeer_, loopbackOnly_};
    // A running listener takes a new key set in place: its port and what it reported stand.
    const bool inPlace = listening_ == settings && !listenerError_;
    // A restart clears the last listener error; an in-place key update keeps it.
    if (!inPlace) assign(listenerError_, {}, &AppModel::listenerErrorChanged);
    // Passing no marker when in place leaves the generation alone, so the running listener's
    // reports keep counting.
    const auto keys = host_->updateListener(settings, pairingCode_, inPlace ? nullptr : listenerChanged());
    // Reset before the result is known: with zero keys listening_ stays empty, so the next call
    // cannot count as in place.
    listening_.reset();
    // Posted behind the stop the host just queued, so it follows the change as above.
    if (keys == 0 && inPlace) asio::post(host_->queue(), listenerChanged());
    if (keys > 0) {
        listening_ = settings;
        Log::info((inPlace ? "listener keys: " : "listener start: ") + std::to_string(keys) + " key(s), port " +
                  std::to_string(preferredPort_) + ", p2p " + boolText(includePeerToPeer_));
    } else {
        Log::notice("listener idle: no device keys and no pairing code");
    }
}

void AppModel::stopListener() {
    // Stopping the listener also ends any session, with the listenerOff reason.
    listening_.reset();
    host_->stopListener(listenerChanged());
    onQueue([](ServerSessionCoordinator& coordinator) {
        coordinator.disconnect(std::string(rawValue(SessionReason::listenerOff)));
    });
}

// The listener being replaced no longer holds its port, and what it still reports is
// stale. Its events count again from the marker returned here, which the host runs on
// the network thread in the same step as the change: so it reaches the main thread after
// anything the old listener reported and before anything the new one does.
std::function<void()> AppModel::listenerChanged() {
    // Raising the generation at once makes handleListenerEvent drop old reports until the returned
    // marker has run on the main thread.
    const auto generation = ++listenerGeneration_;
    setPort(0);
    assign(publicationError_, {}, &AppModel::publicationErrorChanged);
    return
        [this, generation] { networkReports_->add([this, generation] { currentListenerGeneration_ = generation; }); };
}

void AppModel::handleListenerEvent(const ServiceAdvertiser::Event& event) {
    using Event = ServiceAdvertiser::Event;
    // E.g. after two quick restarts listenerGeneration_ is 5 while current is still 3: every Ready
    // or Failed is ignored until marker 5 sets current to 5.
    if (currentListenerGeneration_ != listenerGeneration_) return;
    if (const auto* ready = std::get_if<Event::Ready>(&event.value)) {
        setPort(ready->port);
        assign(listenerError_, {}, &AppModel::listenerErrorChanged);
        Log::info("listener ready on port " + std::to_string(ready->port));
    } else if (const auto* failed = std::get_if<Event::Failed>(&event.value)) {
        assign(listenerError_, std::optional(failed->reason), &AppModel::listenerErrorChanged);
        setPort(0);
        Log::error("listener failed: " + failed->reason);
    } else if (std::holds_alternative<Event::Published>(event.value)) {
        assign(publicationError_, {}, &AppModel::publicationErrorChanged);
    } else if (const auto* unpublished = std::get_if<Event::PublicationFailed>(&event.value)) {
        assign(publicationError_, std::optional(unpublished->reason), &AppModel::publicationErrorChanged);
    }
}

void AppModel::setPort(int port) {
    // The pairing URL carries the port, so it is compared before and after and signals only when
    // it differs.
    const auto url = pairingURL();
    assign(port_, port, &AppModel::portChanged);
    if (pairingURL() != url) Q_EMIT pairingURLChanged();
}

// Paired devices.

void AppModel::handleDevicesChanged(std::vector<KnownDevice> devices) {
    const auto before = idsOf(knownDevices_);
    const bool idsChanged = idsOf(devices) != before;
    devicesModel_->setDevices(devices);
    assign(knownDevices_, std::move(devices), &AppModel::knownDevicesChanged);
    setProblem(ProblemSource::deviceStore, {});
    // Only a change in the set of ids updates the listener; a rename alone does not.
    if (idsChanged) updateListener();
}

bool AppModel::unpair(const Uuid& deviceID) {
    try {
        // On success the new list arrives later through the store's onChange callback.
        deviceStore_->remove(deviceID);
    } catch (const std::exception& error) {
        Log::error(std::string("unpair: could not save the device list: ") + error.what());
        setProblem(ProblemSource::deviceStore, std::string("Could not unpair: the device list cannot be saved (") +
                                                   error.what() + "); the device stays paired.");
        return false;
    }
    // Only the device in session is disconnected; unpairing any other leaves the session running.
    if (peer_ && peer_->id == deviceID) {
        onQueue([](ServerSessionCoordinator& coordinator) {
            coordinator.disconnect(std::string(rawValue(SessionReason::unpaired)));
        });
    }
    return true;
}

void AppModel::unpair(const QString& deviceID) {
    // An id that does not parse is ignored.
    if (const auto id = Uuid::parse(deviceID.toStdString())) unpair(*id);
}

std::optional<std::string> AppModel::replacedDeviceName(const PairingRequest& request) const {
    if (!request.replacesPairedDevice) return std::nullopt;
    for (const auto& device : knownDevices_) {
        // Empty when the replaced device is no longer in knownDevices_.
        if (device.id == request.deviceID) return device.name;
    }
    return std::nullopt;
}

// The session.

void AppModel::handleServerEvent(const ServerSessionCoordinator::Event& event) {
    using Event = ServerSessionCoordinator::Event;
    Log::debug("server event: " + describe(event));
    if (const auto* change = std::get_if<Event::StateChanged>(&event.value)) {
        assign(state_, change->state, &AppModel::stateChanged);
        dropUntrueNotice();
        // An idle or failed session clears the mapping and any pending pairing request.
        if (change->state == SessionState::idle || change->state == SessionState::failed) {
            assign(mapping_, {}, &AppModel::mappingChanged);
            assign(pairingRequest_, {}, &AppModel::pairingRequestChanged);
        }
    } else if (const auto* peer = std::get_if<Event::PeerChanged>(&event.value)) {
        assign(peer_, peer->peer, &AppModel::peerChanged);
        devicesModel_->setConnected(peer_ ? std::optional(peer_->id) : std::nullopt);
    } else if (const auto* request = std::get_if<Event::PairingRequested>(&event.value)) {
        assign(pairingRequest_,
               std::optional(PairingRequest{request->deviceID, request->name, request->replacesPairedDevice}),
               &AppModel::pairingRequestChanged);
        // Emitted for every request, even when assign found the same request and stayed silent.
        Q_EMIT approvalRequested();
    } else if (std::holds_alternative<Event::PairingCompleted>(event.value)) {
        // A completed pairing ends pairing mode the same way a cancel does.
        cancelPairing();
    } else if (const auto* mapping = std::get_if<Event::MappingChanged>(&event.value)) {
        assign(mapping_, mapping->mapping, &AppModel::mappingChanged);
    } else if (const auto* notice = std::get_if<Event::Notice>(&event.value)) {
        setNotice(*notice);
    }
}

void AppModel::stopAllInput() {
    // Posted before input is disabled; the notice is set last, because setInputEnabled's
    // dropUntrueNotice would drop it while the session is still active.
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.emergencyStop(); });
    setInputEnabled(false);
    setNotice(SessionNotice::of(SessionNotice::Code::emergencyStop));
}

void AppModel::setNotice(std::optional<SessionNotice> notice) {
    // The code is kept for dropUntrueNotice; the text is what the views show.
    noticeCode_ = notice ? std::optional(notice->code) : std::nullopt;
    assign(lastNotice_, notice ? std::optional(notice->text()) : std::nullopt, &AppModel::lastNoticeChanged);
}

// A notice says what went wrong last and goes once that is no longer true: a session that
// works again ends every one of them, leaving the pause ends a pause's, input turned back
// on ends the emergency stop's.
void AppModel::dropUntrueNotice() {
    using Code = SessionNotice::Code;
    if (!noticeCode_) return;
    const bool pause = *noticeCode_ == Code::paused || *noticeCode_ == Code::peerPaused;
    const bool stopped = *noticeCode_ == Code::emergencyStop;
    // E.g. a paused notice while the state is idle is dropped, because idle is not suspended.
    if (state_ == SessionState::active || (pause && state_ != SessionState::suspended) || (stopped && inputEnabled_)) {
        setNotice(std::nullopt);
    }
}

void AppModel::togglePause() {
    onQueue([](ServerSessionCoordinator& coordinator) {
        // Decided by the coordinator's own state when the work runs, which can be newer than
        // state_; other states do nothing.
        if (coordinator.state() == SessionState::active) {
            coordinator.pause(std::string(rawValue(SessionReason::user)));
        } else if (coordinator.state() == SessionState::suspended) {
            coordinator.resume();
        }
    });
}

void AppModel::disconnect() {
    onQueue([](ServerSessionCoordinator& coordinator) {
        coordinator.disconnect(std::string(rawValue(SessionReason::user)));
    });
}

void AppModel::refreshDisplays() {
    // Without an enumerator the display list becomes empty.
    auto displays = platform_.enumerateDisplays ? platform_.enumerateDisplays() : std::vector<DisplayInfo>{};
    // The cache is set before the property, so the host and the views get the same list.
    displayCache_->setValue(displays);
    assign(displays_, std::move(displays), &AppModel::displaysChanged);
}

void AppModel::displayLayoutChanged() {
    refreshDisplays();
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.displaysChanged(); });
}

void AppModel::refreshStatus() {
    const bool trusted = permission_->isTrusted();
    // Runs on every status tick while the right is held, not only when it changes.
    if (trusted && platform_.reconnectInput) platform_.reconnectInput();
    if (trusted != lastTrusted_) {
        assign(lastTrusted_, trusted, &AppModel::lastTrustedChanged);
        trustedBox_->setValue(trusted);
        // The coordinator is told only on a change of trust.
        onQueue([](ServerSessionCoordinator& coordinator) { coordinator.injectionPermissionChanged(); });
    }
    // Read in every state: the count falls to zero as a session ends, the session's figures
    // stay those of the last one, and failed handshakes count whatever the state.
    if (platform_.heldInputs) assign(held_, platform_.heldInputs(), &AppModel::heldChanged);
    assign(diagnostics_, host_->diagnostics()->snapshot(), &AppModel::diagnosticsChanged);
}

// Pairing.

void AppModel::setPairingCode(std::optional<PairingCode> code) {
    const auto url = pairingURL();
    assign(pairingCode_, std::move(code), &AppModel::pairingCodeChanged);
    if (pairingURL() != url) Q_EMIT pairingURLChanged();
}

std::optional<std::string> AppModel::pairingURL() const {
    if (!pairingCode_) return std::nullopt;
    // Built from port_, so it changes whenever the listener gets or loses a port.
    return pairingCode_->payloadURL(computerID_, static_cast<std::uint16_t>(port_));
}

void AppModel::startPairing() {
    // The code is set before updateListener so the listener starts with it.
    setPairingCode(PairingCode::generate());
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.setPairingModeActive(true); });
    updateListener();
    // The deadline is on the pairing clock, the same clock awaitPairingExpiry reads.
    pairingDeadlineNs_ =
        pairingClock_->nowNs() + static_cast<std::uint64_t>(std::chrono::nanoseconds(pairingWindow_).count());
    // Replacing the timer cancels the previous window's expiry.
    pairingTimeout_ = std::make_unique<QTimer>(this);
    pairingTimeout_->setObjectName("pairingTimeout");
    pairingTimeout_->setSingleShot(true);
    pairingTimeout_->setTimerType(Qt::PreciseTimer);
    connect(pairingTimeout_.get(), &QTimer::timeout, this, &AppModel::awaitPairingExpiry);
    awaitPairingExpiry();
}

// Qt's timers stand still while the machine sleeps; the pairing clock does not. So the
// timer only wakes the check, at least once a second, and the clock decides.
void AppModel::awaitPairingExpiry() {
    using namespace std::chrono;
    const auto now = pairingClock_->nowNs();
    if (now >= pairingDeadlineNs_) {
        cancelPairing();
        return;
    }
    // Rounded down to whole milliseconds, so one is added to keep the timer from waking just
    // before the deadline: 2.5 ms left waits 3 ms; 90 s left waits 1 s because of the cap.
    const auto left = duration_cast<milliseconds>(nanoseconds(pairingDeadlineNs_ - now)) + milliseconds(1);
    pairingTimeout_->start(std::min<milliseconds>(left, seconds(1)));
}

void AppModel::cancelPairing() {
    // The timer stops even without a code; the early return makes a repeated cancel do nothing
    // more.
    if (pairingTimeout_) pairingTimeout_->stop();
    if (!pairingCode_) return;
    setPairingCode(std::nullopt);
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.setPairingModeActive(false); });
    updateListener();
}

void AppModel::approvePairing() {
    // Cleared before posting, so the prompt closes without waiting for the coordinator.
    assign(pairingRequest_, {}, &AppModel::pairingRequestChanged);
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.approvePairing(); });
}

void AppModel::declinePairing() {
    assign(pairingRequest_, {}, &AppModel::pairingRequestChanged);
    onQueue([](ServerSessionCoordinator& coordinator) { coordinator.declinePairing(); });
}

bool AppModel::answerApprovalPrompt(bool approve) {
    // Without a pending request nothing is posted and the caller learns it from the false result.
    if (!pairingRequest_) return false;
    if (approve) {
        approvePairing();
    } else {
        declinePairing();
    }
    return true;
}

// Problems.

void AppModel::setProblem(ProblemSource source, const std::string& text) {
    const auto before = problems_;
    if (text.empty()) {
        problems_.erase(source);
    } else {
        problems_[source] = text;
    }
    // Signals only when the set of problems actually changed.
    if (problems_ != before) Q_EMIT problemChanged();
}

std::vector<std::string> AppModel::problems() const {
    std::vector<std::string> result;
    // Texts come in the container's order; the sources are left out.
    for (const auto& [source, text] : problems_) result.push_back(text);
    return result;
}

// Property forms.

QString AppModel::stateName() const { return ModelValues::text(rawValue(state_)); }
PeerValue AppModel::peerValue() const { return peer_ ? PeerValue(*peer_) : PeerValue(); }
QList<DisplayValue> AppModel::displayValues() const {
    QList<DisplayValue> values;
    for (const auto& display : displays_) values.append(DisplayValue(display));
    return values;
}
MappingValue AppModel::mappingValue() const { return mapping_ ? MappingValue(*mapping_) : MappingValue(); }
QString AppModel::groupedPairingCode() const {
    return pairingCode_ ? ModelValues::text(pairingCode_->grouped()) : QString();
}
PairingRequestValue AppModel::pairingRequestValue() const {
    if (!pairingRequest_) return {};
    // The replaced name is empty when the request replaces nothing or the device is no longer
    // known.
    return {true, ModelValues::text(pairingRequest_->deviceID.toString()), ModelValues::text(pairingRequest_->name),
            pairingRequest_->replacesPairedDevice,
            ModelValues::text(replacedDeviceName(*pairingRequest_).value_or(""))};
}
QString AppModel::listenerErrorText() const { return ModelValues::text(listenerError_.value_or("")); }
QString AppModel::lastNoticeText() const { return ModelValues::text(lastNotice_.value_or("")); }
QVariantMap AppModel::diagnosticsValue() const { return ModelValues::of(diagnostics_); }
QString AppModel::pairingURLText() const { return ModelValues::text(pairingURL().value_or("")); }
QString AppModel::publicationErrorText() const { return ModelValues::text(publicationError_.value_or("")); }
QString AppModel::problemText() const {
    QStringList texts;
    for (const auto& text : problems()) texts.append(ModelValues::text(text));
    // All problems are joined with single spaces into one text.
    return texts.join(QLatin1Char(' '));
}
QString AppModel::computerNameText() const { return ModelValues::text(computerName_); }
QString AppModel::computerIDText() const { return ModelValues::text(computerID_.toString()); }
QString AppModel::appVersionText() const { return ModelValues::text(appVersion_); }

} // namespace quillsway
