/*
 * Encodes text as a QR code and scales it to a grayscale square through one pixel-to-module table
 * that serves both axes; unusable input or a failed encoding gives a null image.
 */
#include "login/logic/NSImage_QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kQuietModules = 2;

struct QRcodeFree {
    void operator()(QRcode *c) const { QRcode_free(c); }
};

}  // namespace

QImage qrImageForString(const QString &text, float size) {
    const QByteArray utf8 = text.toUtf8();
    // Written as a negation so that a NaN size is rejected too.
    if (utf8.isEmpty() || !(size >= 1.0f)) return QImage();
    const std::unique_ptr<QRcode, QRcodeFree> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_H));
    if (!code) return QImage();
    const int modules = code->width + 2 * kQuietModules;
    // At least one pixel per module, so a small size cannot drop any.
    const int side = std::max(modules, static_cast<int>(size + 0.5f));
    QImage image(side, side, QImage::Format_Grayscale8);
    // Nearest neighbour: pixel x lies in module x * modules / side.
    std::vector<int> moduleOf(static_cast<size_t>(side));
    // With 25 modules on 100 pixels, x = 8 gives 8 * 25 / 100 - 2 = 0, the code's first column; x
    // = 7 gives -1, still margin.
    for (int x = 0; x < side; ++x) moduleOf[static_cast<size_t>(x)] = x * modules / side - kQuietModules;
    for (int y = 0; y < side; ++y) {
        uchar *row = image.scanLine(y);
        const int my = moduleOf[static_cast<size_t>(y)];
        const bool rowInside = my >= 0 && my < code->width;
        for (int x = 0; x < side; ++x) {
            const int mx = moduleOf[static_cast<size_t>(x)];
            const bool dark =
                rowInside && mx >= 0 && mx < code->width && (code->data[my * code->width + mx] & 1) != 0;
            row[x] = dark ? 0 : 255;
        }
    }
    return image;
}
