// The photo viewer's arithmetic, kept apart from its widgets: fitting, zoom limits, full-screen scale,
// GIF key times, the bar's hot areas and the index after a delete.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <optional>

namespace photogeo {

// The photo shrunk to fit the area (never enlarged), centred; the zero rectangle when a size is 0.
QRectF rectForOriginImgSize(QSizeF image, QSizeF desk);
// The rasterisation scale: pixel width / fitted width, limited to backing .. 4 x backing.
double rasterScale(double pixelWidth, double fittedWidth, double backing);
// The extra scale of a fitted photo in full screen: as large as the screen allows, but never past the
// photo's own pixels.
double fullScreenFactor(QSizeF fitted, double pixelWidth, QSizeF screen);
// A pinch: the magnification at its start plus the gesture's, within 0.25 .. 4.
double pinchMagnification(double atStart, double gesture);
// The keyboard zoom: in below 4 by 0.1 up to 4; out above 1 by 0.1, not below 0.25. None: no change.
std::optional<double> keyZoomIn(double current);
std::optional<double> keyZoomOut(double current);
// Key times of a GIF's frames: the running sum of the delays over their total (the last is 1); empty
// when the total is 0.
QList<double> gifKeyTimes(const QList<double> &delays);
// Whether a point (window coordinates, origin at the bottom left) lies in the bar's rectangle: 400 wide,
// centred, from 20 to 80 up, bounds excluded.
bool insideBarRect(QPointF p, double windowWidth);
// Whether the pointer (window coordinates, origin at the bottom left) is in the bottom strip that shows
// the bar.
bool inBarStrip(QPointF p, double viewWidth);
// The index shown after a successful delete of `index`, given the new count (-1 when none is left).
int64_t indexAfterDelete(int64_t index, int64_t newCount);

}  // namespace photogeo
