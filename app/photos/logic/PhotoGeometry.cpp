/*
 * Pure functions with no shared state, so the viewer's widgets can call them in any order. A photo
 * is first fitted to its area; the fitted size then feeds the raster and full-screen scales. Sizes
 * that would divide by zero are answered early with an empty or neutral result.
 */
#include "photos/logic/PhotoGeometry.h"

#include <algorithm>

namespace photogeo {

QRectF rectForOriginImgSize(QSizeF image, QSizeF desk) {
    const double w = image.width(), h = image.height(), W = desk.width(), H = desk.height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
    // Too wide: 1600 x 600 in 800 x 600 becomes 800 x 300 at y 150.
    if (w / h > W / H && w > W) return {0, (H - h * W / w) / 2, W, h * W / w};
    if (w / h <= W / H && h > H) return {(W - w * H / h) / 2, 0, w * H / h, H};
    return {(W - w) / 2, (H - h) / 2, w, h};
}

double rasterScale(double pixelWidth, double fittedWidth, double backing) {
    if (fittedWidth <= 0) return backing;
    // With 4000 pixels over 800, backing 1 gives 4, backing 2 gives 5.
    return std::clamp(pixelWidth / fittedWidth, backing, 4 * backing);
}

double fullScreenFactor(QSizeF fitted, double pixelWidth, QSizeF screen) {
    if (fitted.width() <= 0 || fitted.height() <= 0) return 1;
    double f = std::min(screen.width() / fitted.width(), screen.height() / fitted.height());
    if (fitted.width() * f > pixelWidth) f = pixelWidth / fitted.width();
    return f;
}

double pinchMagnification(double atStart, double gesture) {
    return std::clamp(atStart + gesture, 0.25, 4.0);
}

std::optional<double> keyZoomIn(double current) {
    if (current >= 4) return std::nullopt;
    return std::min(4.0, current + 0.1);
}

std::optional<double> keyZoomOut(double current) {
    // Starting above 1, a step ends above 0.9, so the 0.25 floor is not reached.
    if (current <= 1) return std::nullopt;
    return std::max(0.25, current - 0.1);
}

QList<double> gifKeyTimes(const QList<double> &delays) {
    double total = 0;
    for (double d : delays) total += d;
    QList<double> out;
    if (total <= 0) return out;
    double sum = 0;
    for (double d : delays) {
        sum += d;
        out << sum / total;
    }
    return out;
}

bool insideBarRect(QPointF p, double windowWidth) {
    const double left = windowWidth > 0 ? (windowWidth - 400) / 2 : -200;
    return p.x() > left && p.x() < left + 400 && p.y() > 20 && p.y() < 80;
}

bool inBarStrip(QPointF p, double viewWidth) {
    return p.x() > 0 && p.x() < viewWidth && p.y() > 0 && p.y() < 100;
}

int64_t indexAfterDelete(int64_t index, int64_t newCount) {
    // Deleting the last of three: index 2, new count 2, gives 1.
    return index < newCount ? index : index - 1;
}

}  // namespace photogeo
