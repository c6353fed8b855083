/*
 * Polls a supplied permission check on a timer and republishes its two results, and whether both
 * hold, as properties that signal only on change. checkAgain asks for permission and rechecks at
 * once, and openGuide hands the guide to xdg-open and reports when it could not be opened.
 */
#include "model/PermissionManager.hpp"

#include <QProcess>

namespace quillsway {

PermissionManager::PermissionManager(Check check, QString guide, std::chrono::milliseconds interval, QObject* parent,
                                     Ask ask)
    : QObject(parent),
      check_(std::move(check)),
      ask_(std::move(ask)),
      guide_(std::move(guide)) {
    // Runs once before the timer starts, so the properties hold real values from construction
    // instead of after the first interval.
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
    // Each flag signals on its own first, then the combined flag, which is true only when both
    // are.
    const bool trusted = displayReachable_ && inputExtension_;
    if (trusted != isTrusted_) {
        isTrusted_ = trusted;
        Q_EMIT isTrustedChanged();
    }
}

void PermissionManager::checkAgain() {
    // Asks only when an ask was supplied and permission is not yet granted; the refresh right
    // after picks up any change without waiting for the timer.
    if (ask_ && !isTrusted_) ask_();
    refresh();
}

void PermissionManager::openGuide() {
    if (guide_.isEmpty()) return;
    auto* opener = new QProcess(this);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // A missing xdg-open never starts; one that finds no handler for the file exits non-zero.
    connect(opener, &QProcess::errorOccurred, this, [this, opener](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which does the cleanup there.
        if (error != QProcess::FailedToStart) return;
        opener->deleteLater();
        Q_EMIT guideNotOpened();
    });
    connect(opener, &QProcess::finished, this, [this, opener](int status, QProcess::ExitStatus how) {
        opener->deleteLater();
        // An abnormal exit or a non-zero status both count as the guide not being opened.
        if (how != QProcess::NormalExit || status != 0) Q_EMIT guideNotOpened();
    });
    opener->start(QStringLiteral("xdg-open"), {guide_});
}

} // namespace quillsway
