// The main window's gallery states: each tab, the counts, the account pop-over.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addMainWindowGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
