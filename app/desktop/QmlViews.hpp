#pragma once

#include "model/AppModel.hpp"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>

namespace quillsway {

// The Qt Quick views over one model: the engine they share, whose singleton `App` is the
// model, and the QR code and symbol images; it makes their windows.
class QmlViews : public QObject {
    Q_OBJECT

public:
    // How the panel's window behaves.
    enum class PanelMode {
        popup,   // frameless under the tray icon, gone when it loses focus
        window,  // an ordinary window: the app's face where no tray exists
        capture, // frameless, for screenshots
    };

    explicit QmlViews(AppModel& model, QObject* parent = nullptr);

    AppModel& model() const { return model_; }
    // The views of `engine`, if it is the engine of one.
    static QmlViews* of(QQmlEngine& engine);

    // Owned by the caller; null (and logged) when the view cannot be made.
    QQuickWindow* createPanel(PanelMode mode);
    // `tab` is "general", "devices" or "diagnostics".
    QQuickWindow* createSettings(const QString& tab = QStringLiteral("general"));

    static const QStringList& settingsTabs();

private:
    QQuickWindow* create(const QString& file, const QVariantMap& properties);

    AppModel& model_;
    QQmlEngine engine_{this};
};

} // namespace quillsway
