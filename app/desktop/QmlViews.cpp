#include "desktop/QmlViews.hpp"

#include "desktop/IconImageProvider.hpp"
#include "desktop/ModelQmlTypes.hpp"
#include "desktop/QRCodeImageProvider.hpp"
#include "support/Log.hpp"

#include <QQmlComponent>
#include <QQuickStyle>

// Made by the build from the types the views' module declares; a static library's
// registration runs only when called.
void qml_register_types_Quillsway();

namespace quillsway {

AppModel* qml::App::create(QQmlEngine* engine, QJSEngine*) {
    auto* views = QmlViews::of(*engine);
    if (!views) return nullptr;
    // The model outlives every view; the engine must never delete it.
    QJSEngine::setObjectOwnership(&views->model(), QJSEngine::CppOwnership);
    return &views->model();
}

QmlViews::QmlViews(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    // Fusion draws the controls from the desktop's palette, light or dark, the same on every
    // desktop and offscreen.
    static const bool registered = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        qml_register_types_Quillsway();
        return true;
    }();
    (void)registered;
    engine_.addImportPath(QStringLiteral("qrc:/"));
    engine_.addImageProvider(QStringLiteral("qrcode"), new QRCodeImageProvider);
    engine_.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
}

QmlViews* QmlViews::of(QQmlEngine& engine) { return qobject_cast<QmlViews*>(engine.parent()); }

const QStringList& QmlViews::settingsTabs() {
    static const QStringList tabs{QStringLiteral("general"), QStringLiteral("devices"), QStringLiteral("diagnostics")};
    return tabs;
}

QQuickWindow* QmlViews::createPanel(PanelMode mode) {
    static const char* const names[] = {"popup", "window", "capture"};
    return create(QStringLiteral("PanelWindow.qml"),
                  {{QStringLiteral("mode"), QString::fromLatin1(names[static_cast<int>(mode)])}});
}

QQuickWindow* QmlViews::createSettings(const QString& tab) {
    return create(QStringLiteral("SettingsScene.qml"), {{QStringLiteral("selection"), tab}});
}

QQuickWindow* QmlViews::create(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Quillsway/") + file));
    // Creating from a component in error crashes this Qt; its errors are all there is.
    if (!component.isReady()) {
        Log::error("views: cannot make " + file.toStdString() + ": " + component.errorString().toStdString());
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        Log::error("views: cannot make " + file.toStdString() + ": " + component.errorString().toStdString());
    }
    return window;
}

} // namespace quillsway
