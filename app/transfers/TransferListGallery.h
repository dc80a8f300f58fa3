// The gallery states of the transfer lists, the failed-file popover and the finished list; their data comes
// from memory.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addTransferListGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
