#pragma once

#include <QQuickImageProvider>

namespace quillsway {

// "image://qrcode/<text, percent-encoded>": the QR code of the text, each module 12 × 12
// pixels, dark on white. Views scale it without smoothing so the modules stay sharp.
class QRCodeImageProvider : public QQuickImageProvider {
public:
    static constexpr int modulePixels = 12;

    QRCodeImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // A null image when the text does not fit a QR code.
    static QImage render(const QByteArray& text);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace quillsway
