#pragma once

#include <QQuickImageProvider>

namespace quillsway {

// "image://icon/<name>/<colour>": one of the app's symbols (an SVG in the resources under
// :/icons, drawn in `currentColor`) in the given colour, at the requested size.
class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace quillsway
