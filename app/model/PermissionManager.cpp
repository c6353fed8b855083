#include "model/PermissionManager.hpp"

#include <QProcess>

namespace quillsway {

PermissionManager::PermissionManager(Check check, QString guide, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      check_(std::move(check)),
      guide_(std::move(guide)) {
    refresh();
    connect(&timer_, &QTimer::timeout, this, &PermissionManager::refresh);
    timer_.start(interval);
}

void PermissionManager::refresh() {
    const auto permissions = check_();
    if (permissions.displayReachable != displayReachable_) {
        displayReachable_ = permissions.displayReachable;
        Q_EMIT displayReachableChanged();
    }
    if (permissions.inputExtension != inputExtension_) {
        inputExtension_ = permissions.inputExtension;
        Q_EMIT inputExtensionChanged();
    }
    const bool trusted = displayReachable_ && inputExtension_;
    if (trusted != isTrusted_) {
        isTrusted_ = trusted;
        Q_EMIT isTrustedChanged();
    }
}

void PermissionManager::checkAgain() { refresh(); }

void PermissionManager::openGuide() {
    if (guide_.isEmpty()) return;
    QProcess::startDetached(QStringLiteral("xdg-open"), {guide_});
}

} // namespace quillsway
