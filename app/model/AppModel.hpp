#pragma once

#include "model/DevicesModel.hpp"
#include "model/DisplayCache.hpp"
#include "model/ModelValues.hpp"
#include "model/NetworkReports.hpp"
#include "model/PermissionManager.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/KnownDevice.hpp"
#include "pairing/PairingCode.hpp"
#include "pairing/SecretStore.hpp"
#include "pairing/SettingsFile.hpp"
#include "platform/PlatformServices.hpp"
#include "protocol/DisplayInfo.hpp"
#include "protocol/MappingConfig.hpp"
#include "protocol/Uuid.hpp"
#include "server/ServerHost.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsSnapshot.hpp"
#include "session/KernelClock.hpp"
#include "session/MonotonicClock.hpp"
#include "session/SessionState.hpp"
#include "transport/ServiceAdvertiser.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway {

// The computer side as the person sees and steers it: settings, paired devices, the
// session's state, pairing. Lives on the main thread (Qt's event loop) on top of
// ServerHost, whose network thread it starts; commands go to that queue by post and
// its events come back as queued calls, so neither thread ever waits for the other.
// Every observable field notifies only when its value changes; the three persisted
// settings act on every assignment.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(quillsway::PeerValue peer READ peerValue NOTIFY peerChanged)
    Q_PROPERTY(quillsway::DevicesModel* devices READ devicesModel CONSTANT)
    Q_PROPERTY(QList<quillsway::DisplayValue> displays READ displayValues NOTIFY displaysChanged)
    Q_PROPERTY(quillsway::MappingValue mapping READ mappingValue NOTIFY mappingChanged)
    Q_PROPERTY(QString pairingCode READ groupedPairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(quillsway::PairingRequestValue pairingRequest READ pairingRequestValue NOTIFY pairingRequestChanged)
    Q_PROPERTY(int port READ port NOTIFY portChanged)
    Q_PROPERTY(QString listenerError READ listenerErrorText NOTIFY listenerErrorChanged)
    Q_PROPERTY(QString lastNotice READ lastNoticeText NOTIFY lastNoticeChanged)
    Q_PROPERTY(QVariantMap diagnostics READ diagnosticsValue NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool inputEnabled READ inputEnabled WRITE setInputEnabled NOTIFY inputEnabledChanged)
    Q_PROPERTY(qint64 preferredPort READ preferredPort WRITE setPreferredPort NOTIFY preferredPortChanged)
    Q_PROPERTY(bool includePeerToPeer READ includePeerToPeer WRITE setIncludePeerToPeer NOTIFY includePeerToPeerChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    Q_PROPERTY(QString pairingURL READ pairingURLText NOTIFY pairingURLChanged)
    Q_PROPERTY(bool lastTrusted READ lastTrusted NOTIFY lastTrustedChanged)
    Q_PROPERTY(QString publicationError READ publicationErrorText NOTIFY publicationErrorChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(quillsway::PermissionManager* permission READ permission CONSTANT)
    Q_PROPERTY(QString computerName READ computerNameText CONSTANT)
    Q_PROPERTY(QString computerID READ computerIDText CONSTANT)
    Q_PROPERTY(int heldButtons READ heldButtons NOTIFY heldChanged)
    Q_PROPERTY(int heldModifiers READ heldModifiers NOTIFY heldChanged)
    Q_PROPERTY(QString appVersion READ appVersionText CONSTANT)
    Q_PROPERTY(qint64 pairingWindowMs READ pairingWindowMs CONSTANT)

public:
    using Peer = ServerSessionCoordinator::Peer;

    struct PairingRequest {
        Uuid deviceID;
        std::string name;
        // Approving replaces the key of this already paired device.
        bool replacesPairedDevice = false;
        friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
    };

    // The permission flag, for the network queue.
    class TrustedBox {
    public:
        bool value() const { return value_; }
        void setValue(bool value) { value_ = value; }

    private:
        std::atomic<bool> value_ = false;
    };

    // Something outside the session that keeps part of the app from working.
    enum class ProblemSource { settings, deviceStore, display, inputBackend, startAtLogin };

    struct Setup {
        std::shared_ptr<SettingsFile> defaults;
        std::unique_ptr<SecretStore> secrets;
        std::string computerName;
        std::string appVersion;
        PlatformServices platform;
        QString permissionGuide;
        // Real time, suspend included.
        std::chrono::milliseconds pairingWindow = std::chrono::minutes(5);
        // Screenshots: the listener with its live code is for this machine only.
        bool loopbackOnly = false;
        std::shared_ptr<const MonotonicClock> pairingClock = std::make_shared<BootClock>();
        // How often unsaved settings are tried again.
        std::chrono::milliseconds saveRetryInterval = std::chrono::seconds(5);
        std::chrono::milliseconds statusInterval = std::chrono::milliseconds(500);
        std::chrono::milliseconds permissionInterval = std::chrono::seconds(2);
    };

    static constexpr const char* metadataKey = "quillsway.knownDevices";
    static constexpr const char* computerIDKey = "quillsway.macID";
    // Until its next hello names it, a device whose entry was lost with the settings.
    static constexpr const char* recoveredDeviceName = "Recovered device";

    explicit AppModel(Setup setup, QObject* parent = nullptr);
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Releases all input, ends the session, withdraws the service and joins the
    // network thread. Once; the destructor does it otherwise.
    void shutdown();

    SessionState state() const { return state_; }
    const std::optional<Peer>& peer() const { return peer_; }
    const std::vector<KnownDevice>& knownDevices() const { return knownDevices_; }
    const std::vector<DisplayInfo>& displays() const { return displays_; }
    const std::optional<MappingConfig>& mapping() const { return mapping_; }
    const std::optional<PairingCode>& pairingCode() const { return pairingCode_; }
    // How long a pairing code stays valid.
    std::chrono::milliseconds pairingWindow() const { return pairingWindow_; }
    const std::optional<PairingRequest>& pairingRequest() const { return pairingRequest_; }
    int port() const { return port_; }
    const std::optional<std::string>& listenerError() const { return listenerError_; }
    const std::optional<std::string>& lastNotice() const { return lastNotice_; }
    const DiagnosticsSnapshot& diagnostics() const { return diagnostics_; }
    bool inputEnabled() const { return inputEnabled_; }
    std::int64_t preferredPort() const { return preferredPort_; }
    bool includePeerToPeer() const { return includePeerToPeer_; }
    bool startAtLogin() const { return startAtLogin_; }
    bool lastTrusted() const { return lastTrusted_; }
    int heldButtons() const { return static_cast<int>(held_.buttons); }
    int heldModifiers() const { return static_cast<int>(held_.modifiers); }
    const std::optional<std::string>& publicationError() const { return publicationError_; }
    // Every current problem, one sentence each.
    std::vector<std::string> problems() const;
    // The pairing payload with the current port while a code is shown.
    std::optional<std::string> pairingURL() const;

    PermissionManager* permission() const { return permission_; }
    // The paired devices for views; knownDevices() for everyone else.
    DevicesModel* devicesModel() const { return devicesModel_; }
    const std::shared_ptr<DeviceStore>& deviceStore() const { return deviceStore_; }
    const Uuid& computerID() const { return computerID_; }
    const std::string& computerName() const { return computerName_; }
    const std::string& appVersion() const { return appVersion_; }
    // The name of the paired device a request would replace, if any.
    std::optional<std::string> replacedDeviceName(const PairingRequest& request) const;

    void setInputEnabled(bool enabled);
    void setPreferredPort(std::int64_t port);
    void setIncludePeerToPeer(bool include);
    // Kept by the system, not in the settings file; a failed change leaves it as it was and
    // says why among the problems.
    void setStartAtLogin(bool start);

    Q_INVOKABLE void stopAllInput();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void refreshDisplays();
    // The displays changed: read them again, then tell the session.
    Q_INVOKABLE void displayLayoutChanged();
    Q_INVOKABLE void refreshStatus();

    Q_INVOKABLE void startPairing();
    Q_INVOKABLE void cancelPairing();
    // The panel's buttons: they answer whatever is pending.
    Q_INVOKABLE void approvePairing();
    Q_INVOKABLE void declinePairing();
    // The prompt's answer; dropped (false) when the request it showed is gone.
    Q_INVOKABLE bool answerApprovalPrompt(bool approve);
    // False, with the reason among the problems, when the device list cannot be saved:
    // the device then stays paired.
    bool unpair(const Uuid& deviceID);
    // The views' form: an ID as text; one that does not parse is no device.
    Q_INVOKABLE void unpair(const QString& deviceID);

    // Set or, with an empty text, clear the problem of one source.
    void setProblem(ProblemSource source, const std::string& text);

    // Property forms.
    QString stateName() const;
    PeerValue peerValue() const;
    QList<DisplayValue> displayValues() const;
    MappingValue mappingValue() const;
    QString groupedPairingCode() const;
    PairingRequestValue pairingRequestValue() const;
    QString listenerErrorText() const;
    QString lastNoticeText() const;
    QVariantMap diagnosticsValue() const;
    QString pairingURLText() const;
    QString publicationErrorText() const;
    QString problemText() const;
    QString computerNameText() const;
    QString computerIDText() const;
    QString appVersionText() const;
    qint64 pairingWindowMs() const { return pairingWindow_.count(); }

Q_SIGNALS:
    void stateChanged();
    void peerChanged();
    void knownDevicesChanged();
    void displaysChanged();
    void mappingChanged();
    void pairingCodeChanged();
    void pairingRequestChanged();
    void portChanged();
    void listenerErrorChanged();
    void lastNoticeChanged();
    void diagnosticsChanged();
    void inputEnabledChanged();
    void preferredPortChanged();
    void includePeerToPeerChanged();
    void startAtLoginChanged();
    void pairingURLChanged();
    void lastTrustedChanged();
    void publicationErrorChanged();
    void problemChanged();
    void heldChanged();
    // A pairing request waits for the person: the front end asks and calls
    // answerApprovalPrompt with the answer.
    void approvalRequested();

private:
    void updateListener();
    void stopListener();
    [[nodiscard]] std::function<void()> listenerChanged();
    void onQueue(std::function<void(ServerSessionCoordinator&)> work);
    void handleServerEvent(const ServerSessionCoordinator::Event& event);
    void handleListenerEvent(const ServiceAdvertiser::Event& event);
    void handleDevicesChanged(std::vector<KnownDevice> devices);
    void setPort(int port);
    void setPairingCode(std::optional<PairingCode> code);
    void setNotice(std::optional<SessionNotice> notice);
    void dropUntrueNotice();
    void awaitPairingExpiry();
    void checkSettingsSaved();

    template <typename T>
    void assign(T& field, T value, void (AppModel::*changed)());

    PlatformServices platform_;
    std::shared_ptr<SettingsFile> defaults_;
    std::chrono::milliseconds pairingWindow_;
    bool loopbackOnly_;
    std::shared_ptr<const MonotonicClock> pairingClock_;
    std::uint64_t pairingDeadlineNs_ = 0;
    PermissionManager* permission_;
    DevicesModel* devicesModel_ = new DevicesModel(this);
    std::shared_ptr<DisplayCache> displayCache_ = std::make_shared<DisplayCache>();
    std::shared_ptr<TrustedBox> trustedBox_ = std::make_shared<TrustedBox>();
    std::shared_ptr<DeviceStore> deviceStore_;
    Uuid computerID_;
    std::string computerName_;
    std::string appVersion_;
    std::unique_ptr<ServerHost> host_;
    // Made once the host's network thread has its queue; used only there.
    std::unique_ptr<NetworkReports> networkReports_;
    QTimer diagnosticsTimer_;
    std::unique_ptr<QTimer> pairingTimeout_;
    QTimer saveRetry_;
    bool shutDown_ = false;
    // The settings of the listener last started, while it runs.
    std::optional<ServerHost::ListenerSettings> listening_;
    std::uint64_t listenerGeneration_ = 0;
    std::uint64_t currentListenerGeneration_ = 0;

    SessionState state_ = SessionState::idle;
    std::optional<Peer> peer_;
    std::vector<KnownDevice> knownDevices_;
    std::vector<DisplayInfo> displays_;
    std::optional<MappingConfig> mapping_;
    std::optional<PairingCode> pairingCode_;
    std::optional<PairingRequest> pairingRequest_;
    int port_ = 0;
    std::optional<std::string> listenerError_;
    std::optional<std::string> lastNotice_;
    std::optional<SessionNotice::Code> noticeCode_;
    DiagnosticsSnapshot diagnostics_;
    bool inputEnabled_ = true;
    std::int64_t preferredPort_ = 0;
    bool includePeerToPeer_ = true;
    bool startAtLogin_ = false;
    bool lastTrusted_ = false;
    EventPostingInjector::Held held_;
    std::optional<std::string> publicationError_;
    std::map<ProblemSource, std::string> problems_;
};

} // namespace quillsway
