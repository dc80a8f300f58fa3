/*
 * Works out the choices behind the hidden-space file list: which menu items a click offers, which
 * rows an action takes, and what new name and path a typed name leads to. No state is kept between
 * calls; refusals come back as message keys. menuItems and targetRows must read a click alike, and
 * rename must put back exactly the extension that editableName cut off.
 */
#include "hiddenspace/logic/QVHiddenFileOperations.h"

#include <algorithm>

#include "operations/QVRenameJob.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace hiddenops {

MenuItems menuItems(int clickedRow, int entryCount, const QList<int> &selectedRows, bool isRenaming) {
    MenuItems m;
    if (clickedRow >= entryCount) return m;                  // the load-more row
    if (clickedRow < 0 && selectedRows.isEmpty()) return m;  // nothing to act on
    m.download = m.moveOut = m.moveWithin = m.remove = true;
    // A click outside the selection acts on that row alone: with rows 1 and 2 selected, clicking
    // row 5 still offers rename, while clicking row 1 means both rows and does not.
    const bool several = clickedRow >= 0 ? selectedRows.contains(clickedRow) && selectedRows.size() > 1
                                         : selectedRows.size() > 1;
    m.rename = !several && !isRenaming;
    return m;
}

QList<int> targetRows(int clickedRow, const QList<int> &selectedRows, int entryCount) {
    QList<int> rows;
    if (clickedRow >= 0 && !selectedRows.contains(clickedRow))
        rows.append(clickedRow);
    else
        rows = selectedRows;
    // Drops duplicates and rows outside the list, such as the load-more row, and returns the rest
    // in ascending order.
    QList<int> out;
    for (int r : rows)
        if (r >= 0 && r < entryCount && !out.contains(r)) out.append(r);
    std::sort(out.begin(), out.end());
    return out;
}

MovePlan movePlan(MoveKind kind) {
    if (kind == MoveKind::Out) return {QStringLiteral("QV_Private_Out_To"), 2, true};
    return {QStringLiteral("QV_MAC_Private_Move"), 3, false};
}

namespace {
// The recognised extension with its dot, or empty for a name of no known kind.
QString knownSuffix(const QString &name) {
    const QString s = QVPrivateTools::JudgeReadFileType(name).value(QStringLiteral("fileSuffix")).toString();
    // A lone dot counts as no extension.
    return s.size() < 2 ? QString() : s;
}
// The last extension as the name splits at its last dot (dot included), or empty.
QString lastSuffix(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts the name and not an extension: ".profile" has none.
    return dot <= 0 ? QString() : name.mid(dot);
}
}  // namespace

QString editableName(const QString &name, bool isFolder) {
    if (isFolder || knownSuffix(name).isEmpty()) return name;
    // Only the last extension is cut: "a.b.jpg" is edited as "a.b".
    const QString suffix = lastSuffix(name);
    return suffix.isEmpty() ? name : name.left(name.size() - suffix.size());
}

Rename rename(const QString &path, const QString &name, bool isFolder, const QString &typed) {
    Rename r;
    if (typed.isEmpty()) {
        r.errorKey = QStringLiteral("QV_MAC_Input_Empty");
        return r;
    }
    if (!QVFileManager::checkFileName(typed) || typed == QStringLiteral(".") ||
        typed == QStringLiteral("..")) {
        r.errorKey = typed.contains(QLatin1Char('/')) ? QStringLiteral("QV_More_Rename_No_Slash")
                                                      : QStringLiteral("QV_More_Rename_Special_Characters");
        return r;
    }
    // The same test as in editableName: for "photo.jpg", typing "trip" gives "trip.jpg".
    const bool suffixHidden = !isFolder && !knownSuffix(name).isEmpty() && !lastSuffix(name).isEmpty();
    r.newName = suffixHidden ? typed + lastSuffix(name) : typed;
    QString parent = path;
    // The last match is taken because a parent folder may carry the same name: "/a/x/x" with "x"
    // gives "/a/x/". If the name is not in the path, everything up to the last slash is the
    // parent.
    const qsizetype at = path.lastIndexOf(name);
    parent = at >= 0 ? path.left(at) : path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!parent.endsWith(QLatin1Char('/'))) parent += QLatin1Char('/');
    r.newPath = parent + r.newName;
    r.unchanged = r.newName == name;
    return r;
}

QString renameReplyKey(int64_t code) {
    return QVRenameJob::replyKey(code);
}

}  // namespace hiddenops
