#pragma once

#include "platform/InputPermissions.hpp"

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
    Q_PROPERTY(bool displayReachable READ displayReachable NOTIFY displayReachableChanged)
    Q_PROPERTY(bool inputExtension READ inputExtension NOTIFY inputExtensionChanged)

public:
    using Check = std::function<InputPermissions()>;

    // `guide` is the page that explains how to grant the rights on this system.
    PermissionManager(Check check, QString guide, std::chrono::milliseconds interval = std::chrono::seconds(2),
                      QObject* parent = nullptr);

    bool isTrusted() const { return isTrusted_; }
    bool displayReachable() const { return displayReachable_; }
    bool inputExtension() const { return inputExtension_; }
    const QString& guide() const { return guide_; }

    Q_INVOKABLE void refresh();
    // Nothing here can prompt for the rights; granting happens outside, so this checks again.
    Q_INVOKABLE void checkAgain();
    // Opens the guide with the desktop's default handler.
    Q_INVOKABLE void openGuide();

Q_SIGNALS:
    void isTrustedChanged();
    void displayReachableChanged();
    void inputExtensionChanged();

private:
    Check check_;
    QString guide_;
    QTimer timer_;
    bool isTrusted_ = false;
    bool displayReachable_ = false;
    bool inputExtension_ = false;
};

} // namespace quillsway
