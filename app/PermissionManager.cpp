/*
 * Mirrors the two rights check_ reports, plus their conjunction, on a timer. Each of the three
 * values emits its signal only when it differs from the stored one. openSystemSettings hands the
 * guide to xdg-open.
 */
#include "PermissionManager.hpp"

#include <QProcess>

namespace quillsway {

PermissionManager::PermissionManager(Check check, QString guide, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      check_(std::move(check)),
      guide_(std::move(guide)) {
    // Checked once before the timer starts, so the values hold from construction on.
    refresh();
    connect(&timer_, &QTimer::timeout, this, &PermissionManager::refresh);
    timer_.start(interval);
}

void PermissionManager::refresh() {
    const auto permissions = check_();
    if (permissions.axTrusted != axTrusted_) {
        axTrusted_ = permissions.axTrusted;
        Q_EMIT axTrustedChanged();
    }
    if (permissions.postEventAccess != postEventAccess_) {
        postEventAccess_ = permissions.postEventAccess;
        Q_EMIT postEventAccessChanged();
    }
    // Derived after both flags are updated; for example, axTrusted true with postEventAccess false
    // gives false.
    const bool trusted = axTrusted_ && postEventAccess_;
    if (trusted != isTrusted_) {
        isTrusted_ = trusted;
        Q_EMIT isTrustedChanged();
    }
}

void PermissionManager::requestAccess() { refresh(); }

void PermissionManager::openSystemSettings() {
    if (guide_.isEmpty()) return;
    // Started detached, so the app neither waits for the handler nor owns it.
    QProcess::startDetached(QStringLiteral("xdg-open"), {guide_});
}

} // namespace quillsway
