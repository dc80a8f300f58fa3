// The hidden space's gallery states: the set panel with an error, the lock view, the browser two folders
// deep, the reset window counting and the password alert. Pages come from memory.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addHiddenSpaceGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
