// The folder picker's list states: its tree loading, empty, failed and filled.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addPickerGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
