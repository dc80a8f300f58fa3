// The photo viewer's states for the gallery: loading ring, photo, failure image, turned, zoomed, GIF,
// empty viewer, bar hidden and full screen. Canned pictures written to the cache folder, no device.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addPhotoGalleryStates(QMap<QString, std::function<QWidget *()>> &states);

// An animated GIF of `frames` frames of w x h pixels (a bar that moves), each shown `delayCs` hundredths.
QByteArray cannedGif(int w, int h, int frames, int delayCs);
