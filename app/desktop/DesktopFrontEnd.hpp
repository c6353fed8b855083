#pragma once

#include "desktop/QmlViews.hpp"
#include "model/AppModel.hpp"

#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace quillsway {

// The model on a desktop: a tray icon whose click drops the panel down under it, or,
// where no tray exists, the panel as an ordinary window whose closing quits; the settings
// window; and the approval dialog for pairing requests.
class DesktopFrontEnd : public QObject {
    Q_OBJECT

public:
    DesktopFrontEnd(AppModel& model, QmlViews& views, QObject* parent = nullptr);
    ~DesktopFrontEnd() override;

    // Shows the panel under the tray icon, or hides it when it is showing.
    void togglePanel();
    // Opens the settings window, or raises it when it is open.
    Q_INVOKABLE void openSettings();

    bool hasTray() const { return tray_ != nullptr; }
    QQuickWindow* panel() const { return panel_.get(); }
    QQuickWindow* settings() const { return settings_; }
    QMessageBox* approvalPrompt() const { return prompt_; }

Q_SIGNALS:
    void quitRequested();

private:
    void showApprovalPrompt();
    void followPairingRequest();
    void updateTrayIcon();
    void placePanelUnderTray();

    AppModel& model_;
    QmlViews& views_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QQuickWindow> panel_;
    QPointer<QQuickWindow> settings_;
    QPointer<QMessageBox> prompt_;
    std::optional<AppModel::PairingRequest> prompted_;
    QElapsedTimer sinceHidden_;
};

} // namespace quillsway
