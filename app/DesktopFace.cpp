/*
 * Shows the desktop face. show builds the QML views over the model and then adds either a
 * screenshot run that quits the app when it finishes, or the tray front end that quits when asked.
 * close drops the objects built over the views before the views themselves. answer reports
 * "desktop", the pid and the display name, and opens the panel when asked to show it.
 */
#include "DesktopFace.hpp"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdlib>
#include <unistd.h>

namespace quillsway {

// A desktop copy has already opened its panel in answer to show, so only other copies get a dialog
// here.
void DesktopFace::toldAlreadyRunning(const std::string& where, const InstanceSocket::Answer& other) {
    // A person who started the app from a menu sees no terminal: the running one's panel is
    // the answer, or else this message.
    if (other.face != "desktop") {
        QMessageBox::information(nullptr, QStringLiteral("Quillsway"), QString::fromStdString(where));
    }
}

void DesktopFace::show(AppModel& model) {
    views_ = std::make_unique<QmlViews>(model);
    if (rendersScreenshots()) {
        screenshotMode_ = std::make_unique<ScreenshotMode>(model, *views_, screenshots_);
        // Queued, so quit arrives through the event loop instead of inside the emitter.
        QObject::connect(screenshotMode_.get(), &ScreenshotMode::finished, QCoreApplication::instance(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        screenshotMode_->start();
    } else {
        desktop_ = std::make_unique<DesktopFrontEnd>(model, *views_);
        QObject::connect(desktop_.get(), &DesktopFrontEnd::quitRequested, QCoreApplication::instance(),
                         &QCoreApplication::quit);
    }
}

void DesktopFace::close() {
    screenshotMode_.reset();
    desktop_.reset();
    views_.reset();
}

InstanceSocket::Answer DesktopFace::answer(InstanceSocket::Request request) {
    // In a screenshot run desktop_ is null, so show opens nothing.
    if (request == InstanceSocket::Request::show && desktop_) desktop_->showPanel();
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    // A non-empty WAYLAND_DISPLAY wins over DISPLAY; for example, "wayland-0" with ":0" gives
    // "wayland-0", and neither set gives "".
    return {"desktop", ::getpid(), wayland && *wayland ? wayland : x11 ? x11 : ""};
}

} // namespace quillsway
