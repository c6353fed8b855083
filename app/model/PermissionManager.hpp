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
    Q_PROPERTY(QString guide READ guide CONSTANT)

public:
    using Check = std::function<InputPermissions()>;
    using Ask = std::function<void()>;

    // `guide` is the page that explains how to grant the rights on this system; `ask`, where
    // the desktop grants them in a dialog, opens that dialog again.
    PermissionManager(Check check, QString guide, std::chrono::milliseconds interval = std::chrono::seconds(2),
                      QObject* parent = nullptr, Ask ask = {});

    bool isTrusted() const { return isTrusted_; }
    bool displayReachable() const { return displayReachable_; }
    bool inputExtension() const { return inputExtension_; }
    const QString& guide() const { return guide_; }

    Q_INVOKABLE void refresh();
    // Asks the desktop again where it grants the rights in a dialog; elsewhere granting
    // happens outside, so this checks again.
    Q_INVOKABLE void checkAgain();
    // Opens the guide with the desktop's default handler; guideNotOpened follows when
    // there is none, so the views can show where the guide is instead.
    Q_INVOKABLE void openGuide();

Q_SIGNALS:
    void guideNotOpened();
    void isTrustedChanged();
    void displayReachableChanged();
    void inputExtensionChanged();

private:
    Check check_;
    Ask ask_;
    QString guide_;
    QTimer timer_;
    bool isTrusted_ = false;
    bool displayReachable_ = false;
    bool inputExtension_ = false;
};

} // namespace quillsway
