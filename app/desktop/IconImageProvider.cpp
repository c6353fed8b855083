/*
 * Serves the app's SVG symbols to QML in a chosen colour. The id names the file and, after a
 * slash, gives a hex colour; the colour's alpha becomes the painter's opacity.
 */
#include "desktop/IconImageProvider.hpp"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace quillsway {

QImage IconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto slash = id.indexOf(QLatin1Char('/'));
    // With no slash, indexOf gives -1 and left(-1) returns the whole id, so the whole id becomes
    // the name.
    const auto name = id.left(slash);
    // The colour comes without its "#", which a URL would take for a fragment.
    const QColor colour(slash < 0 ? QStringLiteral("black") : QLatin1Char('#') + id.mid(slash + 1));
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    QImage image(requestedSize.isValid() ? requestedSize : QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A name with no matching resource leaves the image fully transparent at the requested size.
    if (file.open(QIODevice::ReadOnly)) {
        auto svg = file.readAll();
        // The colour is written as #RRGGBB without its alpha, so "80ff0000" draws red at an
        // opacity of about 0.5.
        svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        painter.setOpacity(colour.alphaF());
        renderer.render(&painter);
    }
    if (size) *size = image.size();
    return image;
}

} // namespace quillsway
