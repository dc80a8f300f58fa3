// The gallery states of the list tables' load-more footer: loading, load more, last page, an empty list.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addTableGalleryStates(QMap<QString, std::function<QWidget *()>> &m);
