// The gallery states of the transfer lists, the failed-file popover and the finished list; their data comes
// from memory.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addTransferListGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
// The Downloading list's rows of a window made after the call: folders waiting for the device and naming
// their next try and file ("waiting"), or folders whose files failed ("failed").
void useGalleryDownloadRows(const QString &which);
