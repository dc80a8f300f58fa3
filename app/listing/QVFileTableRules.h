// The file table's rules that need no widgets: the selection type sent to the top bar, the rows that
// stand for device entries, which context-menu items a right click shows, and where a search result lies.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "listing/QVFileListing.h"

namespace filetable {

// 0 nothing (or the public-space row alone), 1 one row, 2 several rows.
uint64_t selectionType(QVFileListing::Kind kind, const QList<int> &selectedRows);

// The selected rows that stand for device entries: without the public-space row of a root list, ascending.
QList<int> entryRows(QVFileListing::Kind kind, QList<int> selectedRows);

// The context menu's action items for a right click on `clickedRow` (n entries shown). The public-space
// row and the load-more row get none at all: acting on the whole public space is not offered.
struct MenuVisibility {
    bool download = false, copy = false, move = false, del = false, rename = false, share = false,
         hiddenSpace = false;
};
MenuVisibility menuVisibility(QVFileListing::Kind kind, int clickedRow, int entryCount,
                              const QList<int> &selectedRows, bool isRenaming);

// Where a search result lies, for the line under its name: its space, then the folders down to it
// ("All files › Documents › Work"); the space alone for an entry at its top. `spaceName` names the space
// of the entry's bucket ("" when it is none the user knows: the folders alone).
QString resultLocation(const QString &path, const QString &spaceName);

}  // namespace filetable
