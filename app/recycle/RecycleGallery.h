// The recycle bin's gallery states; their pages come from memory.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addRecycleGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
