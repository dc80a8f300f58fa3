/*
 * Runs the hidden-space browser's operation rules on plain values, with no widget or device
 * involved. Menu flags and renames are tables walked by a loop, so a new case is one more row; row
 * sets and move plans are checked call by call. The rename table also ties two functions together:
 * each row checks the text the field starts with and then the path that results from what is typed
 * over it.
 */
#include "hiddenspace/logic/QVHiddenFileOperations.h"

#include <gtest/gtest.h>

using namespace hiddenops;

TEST(HiddenFileOperations, MenuItemsByRowAndMarks) {
    const MenuItems none;
    // Filled in field order, so the fifth value is rename; a field inserted before it would shift
    // the meaning of these lists.
    const MenuItems all{true, true, true, true, true};
    const MenuItems noRename{true, true, true, true, false};
    struct Case {
        int clicked;
        QList<int> selected;
        bool renaming;
        MenuItems items;
    };
    const Case cases[] = {
        {0, {}, false, all},           // row 0 is an entry like any other
        {3, {}, false, all},           //
        {10, {}, false, none},         // the load-more row
        {-1, {}, false, none},         // empty space, nothing marked
        {-1, {2}, false, all},         // empty space with one marked row (the tool bar)
        {2, {2, 4}, false, noRename},  // a marked row among several: no rename
        {5, {2, 4}, false, all},       // an unmarked row: it alone
        {5, {}, true, noRename},       // a rename under way
    };
    // The entry count is fixed at 10: rows 0 to 9 hold entries, and clicked row 10 is therefore
    // the load-more row.
    for (const Case &c : cases)
        EXPECT_EQ(menuItems(c.clicked, 10, c.selected, c.renaming), c.items) << c.clicked;
}

TEST(HiddenFileOperations, OneSetOfRowsForThePickerAndTheMove) {
    EXPECT_EQ(targetRows(5, {2, 4}, 10), QList<int>{5});
    // Row 4 is marked, so the whole marked set is taken, sorted: {4, 2} gives {2, 4}. The outer
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(targetRows(4, {4, 2}, 10), (QList<int>{2, 4}));
    EXPECT_EQ(targetRows(-1, {7, 1}, 10), (QList<int>{1, 7}));
    EXPECT_EQ(targetRows(10, {}, 10), QList<int>{});
}

TEST(HiddenFileOperations, OutToLeavesTheHiddenSpaceMoveStaysInIt) {
    const MovePlan out = movePlan(MoveKind::Out);
    EXPECT_EQ(out.titleKey, QStringLiteral("QV_Private_Out_To"));
    EXPECT_TRUE(out.toPrivate);
    EXPECT_EQ(out.pickerType, 2);
    const MovePlan within = movePlan(MoveKind::Within);
    EXPECT_EQ(within.titleKey, QStringLiteral("QV_MAC_Private_Move"));
    EXPECT_FALSE(within.toPrivate);
    EXPECT_EQ(within.pickerType, 3);
}

TEST(HiddenFileOperations, RenameSuffixTableAndRefusedNames) {
    struct Case {
        QString path, name;
        bool folder;
        QString edit, typed, error, newPath;
    };
    // What editableName leaves off is what rename puts back: archive.tar.zip is edited as
    // archive.tar, and backup becomes backup.zip. The .gz name is edited whole, so backup stays
    // bare, as it does for a folder called pics.jpg.
    const Case cases[] = {
        {"/a/photo.jpg", "photo.jpg", false, "photo", "beach", "", "/a/beach.jpg"},
        {"/a/clip.MP4", "clip.MP4", false, "clip", "trip", "", "/a/trip.MP4"},
        {"/a/archive.tar.zip", "archive.tar.zip", false, "archive.tar", "backup", "", "/a/backup.zip"},
        {"/a/archive.tar.gz", "archive.tar.gz", false, "archive.tar.gz", "backup", "", "/a/backup"},
        {"/a/notes.xyz", "notes.xyz", false, "notes.xyz", "n.abc", "", "/a/n.abc"},
        {"/a/README", "README", false, "README", "READ", "", "/a/READ"},
        {"/a/pics.jpg", "pics.jpg", true, "pics.jpg", "old", "", "/a/old"},
        {"/top.txt", "top.txt", false, "top", "bottom", "", "/bottom.txt"},
        {"/a/x.jpg", "x.jpg", false, "x", "", "QV_MAC_Input_Empty", ""},
        {"/a/x.jpg", "x.jpg", false, "x", "a/b", "QV_More_Rename_No_Slash", ""},
        {"/a/x.jpg", "x.jpg", false, "x", "a*b", "QV_More_Rename_Special_Characters", ""},
        {"/a/x.jpg", "x.jpg", false, "x", "a:b", "QV_More_Rename_Special_Characters", ""},
        {"/a/d", "d", true, "d", ".", "QV_More_Rename_Special_Characters", ""},
        {"/a/d", "d", true, "d", "..", "QV_More_Rename_Special_Characters", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(editableName(c.name, c.folder), c.edit) << c.name.toStdString();
        const Rename r = rename(c.path, c.name, c.folder, c.typed);
        EXPECT_EQ(r.errorKey, c.error) << c.typed.toStdString();
        // A refused row leaves its path column empty and is judged by the error key alone.
        if (c.error.isEmpty()) {
            EXPECT_EQ(r.newPath, c.newPath) << c.typed.toStdString();
        }
    }
    // Typed without its extension, x still counts as the same name as x.jpg.
    EXPECT_TRUE(rename("/a/x.jpg", "x.jpg", false, "x").unchanged);
    EXPECT_EQ(renameReplyKey(0), QStringLiteral("QV_More_Rename_Updata_Success"));
    // Two different device codes share one text; 5 matches neither and gets the general error.
    EXPECT_EQ(renameReplyKey(110218), QStringLiteral("QV_More_Rename_BeUsed"));
    EXPECT_EQ(renameReplyKey(110206), QStringLiteral("QV_More_Rename_BeUsed"));
    EXPECT_EQ(renameReplyKey(5), QStringLiteral("QV_More_Rename_Updata_Error"));
}
