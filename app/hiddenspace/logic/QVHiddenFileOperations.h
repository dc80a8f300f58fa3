// The hidden-space browser's operation rules, without widgets: which menu items show, which rows an action
// works on, which move goes where, and how a rename is checked and named.
//  - The menu hides its items only on the load-more row, or on empty space with nothing marked.
//  - One set of rows for the picker and the move: what the picker shows is what moves.
//  - "Out to" moves out of the hidden space into the private space; "Move" moves within the hidden space.
//  - A rename to an empty name, a name with a refused character ("/" among them), "." or ".." is refused
//    before anything is sent.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace hiddenops {

struct MenuItems {
    bool download = false, moveOut = false, moveWithin = false, remove = false, rename = false;
    bool operator==(const MenuItems &) const = default;
};

// `clickedRow` -1 for empty space; `entryCount` rows hold entries, row `entryCount` is the load-more row.
MenuItems menuItems(int clickedRow, int entryCount, const QList<int> &selectedRows, bool isRenaming);
// The right-clicked row alone unless it is marked; the marked rows when it is, or with no clicked row.
// Only rows holding entries; ascending.
QList<int> targetRows(int clickedRow, const QList<int> &selectedRows, int entryCount);

enum class MoveKind { Out, Within };
struct MovePlan {
    QString titleKey;    // the menu title
    int pickerType = 0;  // 2: browse the private space, 3: the hidden space
    bool toPrivate = false;
};
MovePlan movePlan(MoveKind kind);

// The text the rename field starts with: the name without its recognised extension (files of a known
// kind), else the whole name.
QString editableName(const QString &name, bool isFolder);
// The rename's outcome: the refusal's text key, or the new name and path.
struct Rename {
    QString errorKey;  // non-empty: refused, nothing is sent
    QString newName;
    QString newPath;
    bool unchanged = false;  // the same name: nothing is sent
};
Rename rename(const QString &path, const QString &name, bool isFolder, const QString &typed);
// The notice of the rename's answer.
QString renameReplyKey(int64_t code);

}  // namespace hiddenops
