// The players' states for the gallery: movie playing, paused, ended and failed, the subtitle panel with a
// cue at the top and at the bottom, and the music player in its three modes. Canned pictures, fake players.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addPlayerGalleryStates(QMap<QString, std::function<QWidget *()>> &states);
