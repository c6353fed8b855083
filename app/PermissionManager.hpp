#pragma once

#include "InputPermissions.hpp"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quillsway {

// Watches the two rights posting input needs, on the main thread: checked once when
// made, then every `interval`. Each flag notifies only when it changes.
class PermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY isTrustedChanged)
    Q_PROPERTY(bool axTrusted READ axTrusted NOTIFY axTrustedChanged)
    Q_PROPERTY(bool postEventAccess READ postEventAccess NOTIFY postEventAccessChanged)

public:
    using Check = std::function<InputPermissions()>;

    // `guide` is the page that explains how to grant the rights on this system.
    PermissionManager(Check check, QString guide, std::chrono::milliseconds interval = std::chrono::seconds(2),
                      QObject* parent = nullptr);

    bool isTrusted() const { return isTrusted_; }
    bool axTrusted() const { return axTrusted_; }
    bool postEventAccess() const { return postEventAccess_; }
    const QString& guide() const { return guide_; }

    Q_INVOKABLE void refresh();
    // Nothing here can prompt for the rights; granting happens outside, so this checks again.
    Q_INVOKABLE void requestAccess();
    // Opens the guide with the desktop's default handler.
    Q_INVOKABLE void openSystemSettings();

Q_SIGNALS:
    void isTrustedChanged();
    void axTrustedChanged();
    void postEventAccessChanged();

private:
    Check check_;
    QString guide_;
    QTimer timer_;
    bool isTrusted_ = false;
    bool axTrusted_ = false;
    bool postEventAccess_ = false;
};

} // namespace quillsway
