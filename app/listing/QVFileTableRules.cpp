/*
 * Stateless rules over row numbers and paths; the list kind is passed in because row 0 is the
 * public-space row in a root list only.
 */
#include "listing/QVFileTableRules.h"

#include <algorithm>

namespace filetable {

uint64_t selectionType(QVFileListing::Kind kind, const QList<int> &selectedRows) {
    // Row 0 counts here: rows 0 and 1 of a root list give 2, though entryRows keeps just row 1.
    if (selectedRows.size() >= 2) return 2;
    if (selectedRows.size() == 1) return kind == QVFileListing::Root && selectedRows.front() == 0 ? 0 : 1;
    return 0;
}

QList<int> entryRows(QVFileListing::Kind kind, QList<int> selectedRows) {
    std::sort(selectedRows.begin(), selectedRows.end());
    if (kind == QVFileListing::Root) selectedRows.removeAll(0);
    return selectedRows;
}

MenuVisibility menuVisibility(QVFileListing::Kind kind, int clickedRow, int entryCount,
                              const QList<int> &selectedRows, bool isRenaming) {
    MenuVisibility v;
    if (clickedRow < 0 || clickedRow >= entryCount || (kind == QVFileListing::Root && clickedRow == 0))
        return v;
    v.download = v.copy = v.move = v.del = v.share = v.hiddenSpace = true;
    // With rows 3 and 5 selected, a click on 3 loses rename while a click on 4 keeps it.
    v.rename = !(selectedRows.contains(clickedRow) && selectedRows.size() > 1) && !isRenaming;
    return v;
}

QString resultLocation(const QString &path, const QString &spaceName) {
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Dropped before the space goes in, so an empty path still yields the space.
    if (!parts.isEmpty()) parts.removeLast();  // the entry's own name
    if (!spaceName.isEmpty()) parts.prepend(spaceName);
    if (parts.isEmpty()) return QStringLiteral("/");
    return parts.join(QStringLiteral(" \u203A "));
}

}  // namespace filetable
