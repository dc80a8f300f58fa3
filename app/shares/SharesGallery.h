// The gallery states of the share dialog's four views and the share-link list; their data comes from memory.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addSharesGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
