/*
 * Turns percent-encoded text from an image URL into a QR code image. Each dark module is drawn as
 * a solid black square of modulePixels on a white fill.
 */
#include "desktop/QRCodeImageProvider.hpp"

#include "model/QRCodeMatrix.hpp"

#include <QUrl>

namespace quillsway {

QImage QRCodeImageProvider::render(const QByteArray& text) {
    const auto matrix = QRCodeMatrix::encode(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!matrix) return {};
    const auto modules = static_cast<int>(matrix->size());
    // For example, a 21-module matrix becomes 252 × 252 pixels.
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!matrix->isDark(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) continue;
            for (int row = 0; row < modulePixels; ++row) {
                // RGB32 stores one QRgb per pixel, so each of the module's rows is filled directly
                // in its scanline.
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y * modulePixels + row));
                std::fill_n(line + x * modulePixels, modulePixels, qRgb(0, 0, 0));
            }
        }
    }
    return image;
}

QImage QRCodeImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    // The requested size is ignored. The reported size is the native one, and the view scales it.
    auto image = render(QUrl::fromPercentEncoding(id.toUtf8()).toUtf8());
    if (size) *size = image.size();
    return image;
}

} // namespace quillsway
