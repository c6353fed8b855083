#pragma once

#include "Face.hpp"
#include "desktop/DesktopFrontEnd.hpp"
#include "desktop/QmlViews.hpp"
#include "desktop/ScreenshotMode.hpp"

#include <QString>

#include <memory>

namespace quillsway {

// The app on the desktop: the tray icon, the panel and the settings window; or, given a
// folder, the views rendered into it as screenshots.
class DesktopFace : public Face {
public:
    explicit DesktopFace(QString screenshots) : screenshots_(std::move(screenshots)) {}

    bool inTerminal() const override { return false; }
    bool rendersScreenshots() const override { return !screenshots_.isEmpty(); }
    void toldAlreadyRunning(const std::string& where, const InstanceSocket::Answer& other) override;
    void show(AppModel& model) override;
    void close() override;
    InstanceSocket::Answer answer(InstanceSocket::Request request) override;

private:
    QString screenshots_;
    std::unique_ptr<QmlViews> views_;
    std::unique_ptr<DesktopFrontEnd> desktop_;
    std::unique_ptr<ScreenshotMode> screenshotMode_;
};

} // namespace quillsway
