/*
 * Checks the naming helpers against fixed paths and names, and the listing's row bookkeeping on
 * entries built in memory, with no service or device behind them. The listing test first fills and
 * ends a search, then adds and removes a row in a root listing that has a public entry.
 */
#include "files/logic/QVFileNaming.h"

#include <gtest/gtest.h>

#include "listing/QVFileListing.h"

namespace {

// The name is cut from the path, so a case cannot have the two disagree.
QVFileInfo entry(const QString &path, bool folder) {
    QVFileInfo e;
    e.path = path;
    e.name = path.section('/', -1);
    e.isFolder = folder;
    return e;
}

}  // namespace

TEST(FileNaming, EditorTextAndRenameTargetKeepTheSuffixOfKnownTypes) {
    struct Case {
        const char *path;
        bool folder;
        const char *editor;
        const char *typed;
        const char *name;
        const char *newPath;
    };
    // The .log row stands for a suffix that is not known: the editor shows the whole name and the
    // typed text has to bring its own suffix. "/x.y" is a folder, so its dot does not count as the
    // start of a suffix.
    const Case cases[] = {
        {"/a/a.jpg", false, "a", "b", "b.jpg", "/a/b.jpg"},
        {"/Makefile", false, "Makefile", "GNUmakefile", "GNUmakefile", "/GNUmakefile"},
        {"/x/notes.log", false, "notes.log", "report.log", "report.log", "/x/report.log"},
        {"/x.y", true, "x.y", "z", "z", "/z"},
        {"/a/photo/photo", true, "photo", "photo2", "photo2", "/a/photo/photo2"},
        {"/a/a", true, "a", "b", "b", "/a/b"},
        {"/v/Clip.MP4", false, "Clip", "Film", "Film.MP4", "/v/Film.MP4"},
    };
    for (const Case &c : cases) {
        const QVFileInfo e = entry(QString::fromUtf8(c.path), c.folder);
        EXPECT_EQ(filenaming::editorText(e), c.editor) << c.path;
        const auto t = filenaming::renameTarget(e, QString::fromUtf8(c.typed));
        EXPECT_EQ(t.name, c.name) << c.path;
        EXPECT_EQ(t.path, c.newPath) << c.path;
    }
}

TEST(FileNaming, ParentPathsAndFreeNameCandidates) {
    EXPECT_EQ(filenaming::parentPath("/a/photo/photo"), "/a/photo/");
    EXPECT_EQ(filenaming::parentPath("/top"), "/");
    EXPECT_EQ(filenaming::parentPath("/a/b/"), "/a/");
    EXPECT_EQ(filenaming::appendComponent("/", "N"), "/N");
    EXPECT_EQ(filenaming::appendComponent("/d", "N"), "/d/N");
    EXPECT_EQ(filenaming::freeNameCandidate("N", 0), "N");
    EXPECT_EQ(filenaming::freeNameCandidate("N", 2), "N(2)");
}

TEST(FileListingRows, SearchResultsAppendInArrivalOrderAndNewFolderRowsGoFirstAmongFolders) {
    auto folder = std::make_shared<QVFileInfo>();
    QVFileListing search(QVFileListing::Search, folder);
    EXPECT_FALSE(search.showsEmptyPicture());  // nothing has ended yet
    QList<QVNasFileInfoPtr> batch;
    for (int i = 0; i < 3; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QString::number(i);
        // Only the middle entry is a folder; if results were sorted folders first, it would leave
        // row 1 and the check below would fail.
        e->isFolder = i == 1;
        batch.append(e);
    }
    const auto c = search.appendSearchResults(batch);
    EXPECT_EQ(c.fileAt, 0);
    EXPECT_EQ(c.fileCount, 3);
    EXPECT_EQ(search.row(1)->name, "1");
    EXPECT_TRUE(search.row(1)->isSearchResult);
    // A search listing takes no row for a new folder.
    EXPECT_FALSE(search.insertNewFolder(std::make_shared<QVFileInfo>()));
    search.endSearch();
    EXPECT_TRUE(search.isLastPage());

    auto pub = std::make_shared<QVFileInfo>();
    QVFileListing root(QVFileListing::Root, folder, pub);
    auto made = std::make_shared<QVFileInfo>();
    // Row 0 belongs to the public entry, so the first free place for a folder is row 1.
    EXPECT_EQ(root.insertNewFolder(made), 1);
    EXPECT_EQ(root.rowOf(made.get()), 1);
    EXPECT_EQ(root.removeEntryObject(made.get()), 1);
    EXPECT_EQ(root.rowOf(made.get()), -1);
    EXPECT_FALSE(root.removeEntryObject(pub.get()));  // the public row stays
}
