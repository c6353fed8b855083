/*
 * Runs a timed capture of the app's windows. It registers a demo device and shows the pairing
 * panel, then the idle panel, then each settings tab in turn, saving each window as a PNG in the
 * directory. At the end it removes the demo device and emits finished. Every step is a single-shot
 * timer tied to this object, so the run stops if the object is destroyed. window_ holds only the
 * window being captured.
 */
#include "desktop/ScreenshotMode.hpp"

#include "pairing/DeviceKey.hpp"
#include "support/Log.hpp"

#include <QDir>
#include <QImage>
#include <QTimer>

#include <exception>

namespace quillsway {

// Empty when the variable is unset.
QString ScreenshotMode::directoryFromEnvironment() { return qEnvironmentVariable(variable); }

ScreenshotMode::ScreenshotMode(AppModel& model, QmlViews& views, QString directory, QObject* parent)
    : QObject(parent),
      model_(model),
      views_(views),
      directory_(std::move(directory)) {}

void ScreenshotMode::after(std::chrono::milliseconds delay, Step step) {
    QTimer::singleShot(delay, this, std::move(step));
}

void ScreenshotMode::start() {
    // mkpath also succeeds when the directory exists; a directory it cannot make shows up later as
    // a failed save.
    QDir().mkpath(directory_);
    try {
        const auto id = Uuid::random();
        model_.deviceStore()->registerDevice(id, "iPad Pro", DeviceKey::generate());
        // Set only after registration succeeds, so finish removes only a device this run added.
        demoDevice_ = id;
    } catch (const std::exception& error) {
        Log::error(std::string("screenshot: cannot register the demo device: ") + error.what());
    }
    model_.startPairing();
    window_.reset(views_.createPanel(QmlViews::PanelMode::capture));
    if (window_) {
        window_->setPosition(200, 200);
        window_->show();
    }
    // The delays give each window time to render before it is grabbed. The pairing shot is taken
    // before cancelPairing returns the panel to idle.
    after(std::chrono::milliseconds(900), [this] {
        if (window_) capture(*window_, QStringLiteral("menu_pairing.png"));
        model_.cancelPairing();
        after(std::chrono::milliseconds(600), [this] {
            if (window_) capture(*window_, QStringLiteral("menu_idle.png"));
            closeWindow();
            captureSettings(0);
        });
    });
}

void ScreenshotMode::captureSettings(int tab) {
    // Tabs run 0, 1 and 2; at 3, the list's size, the run finishes.
    if (tab == QmlViews::settingsTabs().size()) {
        finish();
        return;
    }
    const auto& name = QmlViews::settingsTabs().at(tab);
    window_.reset(views_.createSettings(name));
    if (window_) {
        window_->setMinimumSize({620, 480});
        window_->setMaximumSize({620, 480});
        window_->setPosition(240, 160);
        window_->show();
    }
    after(std::chrono::milliseconds(700), [this, tab, name] {
        if (window_) capture(*window_, QStringLiteral("settings_%1.png").arg(name));
        closeWindow();
        captureSettings(tab + 1);
    });
}

void ScreenshotMode::closeWindow() {
    if (window_) window_->hide();
    // Resetting deletes the window before the next one is made.
    window_.reset();
}

void ScreenshotMode::capture(QQuickWindow& window, const QString& fileName) {
    const QImage image = window.grabWindow();
    if (image.isNull()) {
        Log::error("screenshot: could not capture window " + std::to_string(window.winId()));
        return;
    }
    const auto path = QDir(directory_).filePath(fileName);
    if (!image.save(path, "PNG")) {
        Log::error("screenshot: cannot write " + path.toStdString());
        return;
    }
    Log::notice("screenshot: wrote " + fileName.toStdString() + " " + std::to_string(image.width()) + "x" +
                std::to_string(image.height()));
}

void ScreenshotMode::finish() {
    if (demoDevice_) {
        try {
            model_.deviceStore()->remove(*demoDevice_);
        } catch (const std::exception& error) {
            Log::error(std::string("screenshot: cannot remove the demo device: ") + error.what());
        }
    }
    Q_EMIT finished();
}

} // namespace quillsway
