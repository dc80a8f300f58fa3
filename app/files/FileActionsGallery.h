// The file actions' gallery states: the picker with a warning, the copy overlay with Cancel, the delete
// sheet, the hidden-space sheet, the password alert and the download dialog.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addFileActionsGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
