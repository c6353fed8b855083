#include "desktop/QmlViews.hpp"

#include "desktop/IconImageProvider.hpp"
#include "desktop/QRCodeImageProvider.hpp"
#include "support/Log.hpp"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>

namespace quillsway {

QmlViews::QmlViews(AppModel& model, QObject* parent) : QObject(parent) {
    // Fusion draws the controls from the desktop's palette, light or dark, the same on every
    // desktop and offscreen.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return true;
    }();
    (void)styled;
    engine_.rootContext()->setContextProperty(QStringLiteral("app"), &model);
    engine_.rootContext()->setContextProperty(QStringLiteral("views"), &functions_);
    engine_.addImageProvider(QStringLiteral("qrcode"), new QRCodeImageProvider);
    engine_.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
}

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
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qml/") + file));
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
