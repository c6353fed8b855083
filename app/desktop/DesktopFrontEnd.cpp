#include "desktop/DesktopFrontEnd.hpp"

#include "model/ViewTexts.hpp"

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace quillsway {
namespace {} // namespace

DesktopFrontEnd::DesktopFrontEnd(AppModel& model, QmlViews& views, QObject* parent)
    : QObject(parent),
      model_(model),
      views_(views) {
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    panel_.reset(views_.createPanel(tray ? QmlViews::PanelMode::popup : QmlViews::PanelMode::window));
    if (panel_) {
        connect(panel_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible) sinceHidden_.start();
        });
        connect(panel_.get(), SIGNAL(settingsRequested()), this, SLOT(openSettings()));
        connect(panel_.get(), SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    }
    if (tray) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setToolTip(QStringLiteral("Quillsway"));
        // Some trays hand every click to a menu; it offers the panel and Quit.
        trayMenu_ = std::make_unique<QMenu>();
        trayMenu_->addAction(tr("Open Quillsway"), this, &DesktopFrontEnd::showPanel);
        trayMenu_->addAction(tr("Settings\u2026"), this, &DesktopFrontEnd::openSettings);
        trayMenu_->addAction(tr("Quit"), this, &DesktopFrontEnd::quitRequested);
        tray_->setContextMenu(trayMenu_.get());
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // On X11 the second of two quick clicks arrives as a double click only.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
        });
        connect(&model_, &AppModel::stateChanged, this, &DesktopFrontEnd::updateTrayIcon);
        updateTrayIcon();
        tray_->show();
    } else if (panel_) {
        // Without a tray the panel is the app: it shows from the start and closing it quits.
        panel_->show();
    }
    connect(&model_, &AppModel::approvalRequested, this, &DesktopFrontEnd::showApprovalPrompt);
    connect(&model_, &AppModel::pairingRequestChanged, this, &DesktopFrontEnd::followPairingRequest);
}

DesktopFrontEnd::~DesktopFrontEnd() {
    delete prompt_;
    delete settings_;
}

void DesktopFrontEnd::updateTrayIcon() {
    const bool active = model_.state() == SessionState::active;
    tray_->setIcon(QIcon(active ? QStringLiteral(":/icons/quillsway-cursor-active.svg")
                                : QStringLiteral(":/icons/quillsway-cursor.svg")));
}

void DesktopFrontEnd::togglePanel() {
    if (!panel_) return;
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // A click on the icon first takes the focus from the open panel, which closes it; that
    // click means close, not open again.
    constexpr qint64 sameClickMs = 300;
    if (sinceHidden_.isValid() && sinceHidden_.elapsed() < sameClickMs) return;
    showPanel();
}

void DesktopFrontEnd::showPanel() {
    if (!panel_) return;
    if (!panel_->isVisible()) placePanelUnderTray();
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

void DesktopFrontEnd::placePanelUnderTray() {
    if (!tray_) return;
    const auto icon = tray_->geometry();
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const auto area = screen->availableGeometry();
    const QSize size(panel_->width(), panel_->height());
    QPoint at(icon.center().x() - size.width() / 2, icon.bottom() + 4);
    // A tray at the bottom of the screen drops the panel upwards.
    if (!icon.isValid()) at = {area.right() - size.width(), area.top()};
    if (at.y() + size.height() > area.bottom()) at.setY(icon.top() - 4 - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    panel_->setPosition(at);
}

void DesktopFrontEnd::openSettings() {
    // The window starts on the General tab each time it is made; closed, it is gone.
    if (!settings_) {
        settings_ = views_.createSettings();
        if (!settings_) return;
        connect(settings_, &QWindow::visibleChanged, settings_, [window = settings_.data()](bool visible) {
            if (!visible) window->deleteLater();
        });
        connect(settings_, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    }
    settings_->show();
    settings_->raise();
    settings_->requestActivate();
}

void DesktopFrontEnd::showApprovalPrompt() {
    const auto& request = model_.pairingRequest();
    if (!request) return;
    delete prompt_;
    prompted_ = request;
    auto informative = ViewTexts::approvalExplanation();
    if (request->replacesPairedDevice) {
        const auto replaced = model_.replacedDeviceName(*request).value_or(request->name);
        informative += QStringLiteral("\n\n") + ViewTexts::replacedKeyWarning(QString::fromStdString(replaced));
    }
    prompt_ =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Quillsway"),
                        tr("Pair \u201C%1\u201D?").arg(QString::fromStdString(request->name)), QMessageBox::NoButton);
    prompt_->setInformativeText(informative);
    auto* approve = prompt_->addButton(tr("Approve"), QMessageBox::AcceptRole);
    auto* decline = prompt_->addButton(tr("Decline"), QMessageBox::RejectRole);
    prompt_->setDefaultButton(approve);
    prompt_->setEscapeButton(decline);
    // The panel's buttons answer too, and the first answer wins: the dialog must not block them.
    prompt_->setWindowModality(Qt::NonModal);
    prompt_->setAttribute(Qt::WA_DeleteOnClose);
    // The keys the views' windows answer, answered here too: the dialog is a window of the app.
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+.")), prompt_), &QShortcut::activated, &model_,
            &AppModel::stopAllInput);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), prompt_), &QShortcut::activated, this,
            &DesktopFrontEnd::quitRequested);
    connect(prompt_, &QMessageBox::buttonClicked, this, [this, approve](QAbstractButton* button) {
        prompted_.reset();
        model_.answerApprovalPrompt(button == approve);
    });
    prompt_->show();
    prompt_->raise();
    prompt_->activateWindow();
}

// An answer elsewhere (the panel's buttons) or the session's end takes the request away:
// the dialog that asked about it goes with it, unanswered.
void DesktopFrontEnd::followPairingRequest() {
    if (!prompt_ || !prompted_ || model_.pairingRequest() == prompted_) return;
    prompted_.reset();
    prompt_->disconnect(this);
    prompt_->close();
}

} // namespace quillsway
