#pragma once

#include "desktop/QmlViews.hpp"
#include "model/AppModel.hpp"

#include <QObject>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillsway {

// Renders the panel while pairing and idle and each settings tab into PNG files in
// `directory`, with a demo device that exists only meanwhile, then says it is finished.
// Every failure is logged or ignored; the sequence always reaches its end.
class ScreenshotMode : public QObject {
    Q_OBJECT

public:
    static constexpr const char* variable = "QUILLSWAY_SCREENSHOT_DIR";

    // The directory the variable names; empty when it is absent or empty.
    static QString directoryFromEnvironment();

    ScreenshotMode(AppModel& model, QmlViews& views, QString directory, QObject* parent = nullptr);

    void start();

Q_SIGNALS:
    void finished();

private:
    using Step = std::function<void()>;

    void after(std::chrono::milliseconds delay, Step step);
    void capture(QQuickWindow& window, const QString& fileName);
    void captureSettings(int tab);
    void closeWindow();
    void finish();

    AppModel& model_;
    QmlViews& views_;
    QString directory_;
    std::optional<Uuid> demoDevice_;
    std::unique_ptr<QQuickWindow> window_;
};

} // namespace quillsway
