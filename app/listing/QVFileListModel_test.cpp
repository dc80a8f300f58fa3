/*
 * Drives the table model through a listing held in memory and checks the signals views would
 * receive against the rows they could then read. Most model tests follow one path: the listing is
 * asked for a page, which puts a request in flight, a built page is handed to the model as its
 * answer, and a recorder turns the resulting signals into text. Search tests use begin, append and
 * end instead, since a search list makes no page requests. The table rules for selection, context
 * menu and result location are plain functions, tested from tables of cases without a model.
 */
#include "listing/QVFileListModel.h"

#include <gtest/gtest.h>

#include "listing/QVFileTableRules.h"
#include "session/QVSingletonData.h"

namespace {

// The page as the list job hands it over.
QVFilePage pageOf(const QList<std::pair<QString, bool>> &entries, int32_t total) {
    // Each entry gets the path /d/ plus its name and the bucket 7, the pair by which removal finds
    // it later. Folders and files may be mixed in the input; the conversion at the end separates
    // them, so a, x, b with x a file comes out as folders a, b and file x.
    auto p = std::make_shared<QVNasFileListInfo>();
    for (const auto &[name, folder] : entries) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = name;
        e->path = QStringLiteral("/d/") + name;
        e->isFolder = folder;
        e->userId = 7;
        p->fileList.append(e);
    }
    // The count is what the listing advances its paging by and the total is what it compares the
    // result with. Three entries with a total of 6 leave more to load; a second three reach 6 and
    // close the list.
    p->count = int32_t(entries.size());
    p->totalCount = total;
    auto response = std::make_shared<QVNasResponseInfo>();
    response->responseData = QVariant::fromValue(p);
    return QVFilePage::fromResponse(response);
}

QVFileInfoPtr dir() {
    auto f = std::make_shared<QVFileInfo>();
    f->path = QStringLiteral("/d");
    f->userId = 7;
    return f;
}

// The model's change signals, as text.
struct Recorder {
    // The lambdas keep this object's address, so a recorder must stay where it was built for as
    // long as the model signals. It hears only what happens after its construction, which is why
    // some tests create it after the first page is in.
    QStringList events;
    explicit Recorder(QVFileListModel &m) {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int a, int b) {
            events.append(QStringLiteral("insert %1-%2").arg(a).arg(b));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int a, int b) {
            events.append(QStringLiteral("remove %1-%2").arg(a).arg(b));
        });
        QObject::connect(&m, &QAbstractItemModel::modelReset,
                         [this] { events.append(QStringLiteral("reset")); });
    }
};

// The brackets make it visible that a text went through the localize callback: a key shown without
// them would fail the comparison.
QString key(const QString &k) {
    return QStringLiteral("[") + k + QStringLiteral("]");
}

}  // namespace

TEST(FileListModel, PageGoesInAsTwoInsertRangesAndLoadMoreRowFollows) {
    QVFileListing listing(QVFileListing::Folder, dir());
    QVFileListModel model(listing, key);
    Recorder rec(model);
    EXPECT_EQ(model.rowCount(), 0);

    // The reload has to come before the reply, because a reply with no request in flight is stale
    // and changes nothing.
    auto r = listing.reload(4);
    model.handleReply(0, pageOf({{"a", true}, {"x", false}, {"b", true}}, 6));
    EXPECT_EQ(rec.events, QStringList{QStringLiteral("reset")});
    // Two folders, one file and the load-more row, which sits at row 3 directly behind the
    // entries.
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_TRUE(model.isLoadMoreRow(3));
    EXPECT_EQ(model.data(model.index(3, QVFileListModel::SizeColumn)).toString(),
              QStringLiteral("[QV_MAC_Load_More]"));
    // The load-more row must stay out of a selection, since no entry stands behind it.
    EXPECT_FALSE(model.flags(model.index(3, 0)) & Qt::ItemIsSelectable);
    EXPECT_EQ(model.data(model.index(0, QVFileListModel::SizeColumn)).toString(), QStringLiteral("-"));

    rec.events.clear();
    r = listing.loadMore(4);
    ASSERT_TRUE(r);
    model.handleReply(0, pageOf({{"y", false}, {"c", true}, {"z", false}}, 6));
    // The shown rows are a, b, x. Folder c goes to row 2, behind the two folders, which pushes x
    // to row 3; y and z then follow x at rows 4 and 5. The second range is therefore counted with
    // c already inserted, and announcing the files first would need other numbers.
    EXPECT_EQ(rec.events, (QStringList{QStringLiteral("insert 2-2"), QStringLiteral("insert 4-5")}));
    QStringList names;
    for (int i = 0; i < model.entryCount(); ++i) names.append(model.data(model.index(i, 0)).toString());
    EXPECT_EQ(names, (QStringList{"a", "b", "c", "x", "y", "z"}));
    // Six of six entries are loaded, so the row after them stays but changes its text instead of
    // disappearing.
    EXPECT_EQ(model.data(model.index(6, QVFileListModel::SizeColumn)).toString(),
              QStringLiteral("[QV_MAC_No_More]"));
}

TEST(FileListModel, StaleReplyAndRemovalByIdentity) {
    QVFileListing listing(QVFileListing::Folder, dir());
    QVFileListModel model(listing, key);
    auto r = listing.reload(4);
    model.handleReply(0, pageOf({{"only", false}}, 1));
    Recorder rec(model);
    // The first reply used up the request, so this one finds none in flight. The recorder's list
    // below also proves that it caused no signal.
    EXPECT_TRUE(model.handleReply(0, pageOf({{"late", false}}, 1)).stale);
    EXPECT_TRUE(model.removeEntry(QStringLiteral("/d/only"), 7));
    EXPECT_FALSE(model.removeEntry(QStringLiteral("/d/only"), 7));
    // The last entry takes the load-more row with it.
    EXPECT_EQ(rec.events, QStringList{QStringLiteral("remove 0-1")});
    EXPECT_EQ(model.rowCount(), 0);
}

// Many entries leave in one go: a few runs of rows as remove ranges (never across the folders' end), more
// runs as one reset; the rows left and the load-more row always match what the model announced.
TEST(FileListModel, ManyEntriesLeaveAsRangesOrOneReset) {
    QList<std::pair<QString, bool>> page;
    // Rows 0 to 9 are folders f0 to f9 and rows 10 to 39 are files x10 to x39, so a name gives
    // away its row and the folders' end lies between 9 and 10.
    for (int i = 0; i < 40; ++i) page.append({QStringLiteral("%1%2").arg(i < 10 ? "f" : "x").arg(i), i < 10});
    const struct Case {
        const char *what;
        QList<int> gone;  // entry rows
        QStringList events;
        bool copies = false;  // entries given as new objects of the same path and bucket (a reload's)
    } cases[] = {
        {"two runs, one across the folders' end",
         {8, 9, 10, 11, 30},
         {"remove 30-30", "remove 10-11", "remove 8-9"}},
        {"an unknown entry is ignored", {-1, 5}, {"remove 5-5"}},
        {"found by path and bucket when not as objects", {3, 25, 26}, {"remove 25-26", "remove 3-3"}, true},
        {"more runs than ranges are worth: one reset", {0, 2, 4, 6, 8, 12, 14, 16, 18, 20, 39}, {"reset"}},
        {"every entry: the load-more row goes with the last run", {}, {"remove 10-39", "remove 0-10"}},
    };
    // The expected ranges run from the bottom up, so a removal never shifts the rows of a range
    // still to come. When everything goes, the files leave as 10-39, the load-more row moves up to
    // row 10, and the folders take it along as 0-10.
    for (const Case &c : cases) {
        QVFileListing listing(QVFileListing::Folder, dir());
        QVFileListModel model(listing, key);
        auto r = listing.reload(4);
        model.handleReply(0, pageOf(page, 41));
        QList<QVFileInfoPtr> doomed;
        QStringList left;
        QList<int> gone = c.gone;
        // An empty list in the table stands for all 40 rows.
        if (gone.isEmpty())
            for (int i = 0; i < 40; ++i) gone << i;
        // The survivors' names are taken before the removal, while the row numbers still hold.
        for (int i = 0; i < 40; ++i)
            if (!gone.contains(i)) left << model.entry(i)->name;
        for (int row : gone) {
            if (row >= 0 && c.copies) {
                auto copy = std::make_shared<QVFileInfo>();
                copy->path = model.entry(row)->path;
                copy->userId = model.entry(row)->userId;
                doomed << copy;
            } else if (row >= 0) {
                doomed << model.entry(row);
            } else {
                // The path is that of the listed folder f1 but the bucket differs, so a match by
                // path alone would wrongly remove row 1.
                auto stranger = std::make_shared<QVFileInfo>();
                stranger->path = QStringLiteral("/d/f1");
                stranger->userId = 8;  // the same path in another space
                doomed << stranger;
            }
        }
        Recorder rec(model);
        // Strangers, written as -1, are not part of the number removed.
        EXPECT_EQ(model.removeEntries(doomed), int(gone.size() - gone.count(-1))) << c.what;
        EXPECT_EQ(rec.events, c.events) << c.what;
        QStringList names;
        for (int i = 0; i < model.entryCount(); ++i) names << model.entry(i)->name;
        EXPECT_EQ(names, left) << c.what;
        EXPECT_EQ(model.rowCount(), left.isEmpty() ? 0 : int(left.size()) + 1) << c.what;
        EXPECT_EQ(listing.rowCount(), int(left.size())) << c.what;
        // Asking again for the same entries must find nothing, whether they were given as the
        // listed objects or as copies.
        EXPECT_EQ(model.removeEntries(doomed), 0) << c.what;
    }
}

// In a root list row 0 is the public-space row and counts neither for the type nor among the
// entries: rows 2, 0, 1 give type 2 and entries 1, 2. In a folder row 0 is an ordinary entry. The
// entries come back ascending whatever the order of selection.
TEST(FileTableRules, SelectionTypeAndEntryRows) {
    using K = QVFileListing::Kind;
    struct Case {
        K kind;
        QList<int> rows;
        uint64_t type;
        QList<int> entries;
    };
    const Case cases[] = {
        {K::Root, {}, 0, {}},     {K::Root, {0}, 0, {}},
        {K::Root, {3}, 1, {3}},   {K::Root, {2, 0, 1}, 2, {1, 2}},
        {K::Folder, {0}, 1, {0}}, {K::Folder, {4, 1}, 2, {1, 4}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(filetable::selectionType(c.kind, c.rows), c.type) << c.rows.size();
        // As std::vector: QList's == hands memcmp a null pointer for empty lists.
        const QList<int> got = filetable::entryRows(c.kind, c.rows);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()),
                  std::vector<int>(c.entries.begin(), c.entries.end()));
    }
}

TEST(FileTableRules, ContextMenuVisibility) {
    using K = QVFileListing::Kind;
    struct Case {
        K kind;
        int clicked;
        QList<int> selected;
        bool renaming;
        bool actions;
        bool rename;
    };
    const Case cases[] = {
        {K::Root, 0, {}, false, false, false},       // the public-space row: no action at all
        {K::Folder, 5, {}, false, false, false},     // the load-more row of 5 entries
        {K::Folder, 1, {1, 2}, false, true, false},  // one of a selection of two
        {K::Folder, 3, {1, 2}, false, true, true},   // an unselected row while two others are selected
        {K::Folder, 1, {1}, false, true, true},
        {K::Folder, 1, {1}, true, true, false},  // while a name is being edited
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clicked);
        // The third argument is the number of entries, so in a folder rows 0 to 4 can be acted on
        // and row 5 is past them.
        const auto v = filetable::menuVisibility(c.kind, c.clicked, 5, c.selected, c.renaming);
        // These six actions appear and vanish together; rename alone has the stricter conditions
        // of a single target and no edit under way.
        for (bool b : {v.download, v.copy, v.move, v.del, v.share, v.hiddenSpace}) EXPECT_EQ(b, c.actions);
        EXPECT_EQ(v.rename, c.rename);
    }
}

TEST(FileListModel, ASearchAskedAgainReplacesTheResultsOfTheLastOne) {
    QVFileListing listing(QVFileListing::Search, dir());
    QVFileListModel model(listing, key);
    const auto results = [](const QStringList &names) {
        QList<QVNasFileInfoPtr> list;
        for (const QString &n : names) {
            auto e = std::make_shared<QVNasFileInfo>();
            e->name = n;
            e->path = QStringLiteral("/d/") + n;
            list.append(e);
        }
        return list;
    };
    // The second round shares two names with the first. Without the clearing in beginSearch it
    // would show five rows, a.txt and b.txt twice, instead of three.
    for (const QStringList &names : {QStringList{"a.txt", "b.txt"}, QStringList{"a.txt", "b.txt", "c.txt"}}) {
        model.beginSearch();
        model.appendSearchResults(results(names));
        model.endSearch();
        QStringList shown;
        for (int i = 0; i < model.entryCount(); ++i) shown.append(model.data(model.index(i, 0)).toString());
        EXPECT_EQ(shown, names);
    }
}

// Where a search result lies: its space, then its folders; the space alone at its top; the folders alone in
// a space the user does not know.
TEST(FileTableRules, ASearchResultsLocationIsItsSpaceAndFolders) {
    struct Case {
        const char *path;
        const char *space;
        const char *location;
    };
    // The file's own name is left out, and empty parts from doubled slashes vanish. With neither a
    // space nor a folder to show, a lone slash keeps the location from being blank.
    const Case cases[] = {
        {"/Photos/2024/Summer/beach.jpg", "All files", "All files › Photos › 2024 › Summer"},
        {"/beach.jpg", "All files", "All files"},
        {"/Shared/beach.jpg", "Public space", "Public space › Shared"},
        {"/a/b/beach.jpg", "", "a › b"},
        {"/beach.jpg", "", "/"},
        {"//double//slashes/x.txt", "All files", "All files › double › slashes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(filetable::resultLocation(QString::fromUtf8(c.path), QString::fromUtf8(c.space)),
                  QString::fromUtf8(c.location))
            << c.path;
}

// A search list's rows carry their location (drawn under the name, whole in the name's tooltip); a
// folder's rows carry none.
TEST(FileListModel, SearchResultsSayWhereTheyLie) {
    // The location's first part is chosen by comparing an entry's bucket with these two ids: 7
    // gives the all-files name, 1 the public one. They live in a shared object, so the end of the
    // test resets them for the tests that follow.
    QVSingletonData::sharedManager().privateUserId = 7;
    QVSingletonData::sharedManager().publicUserId = 1;
    auto hit = [](const char *path, int64_t bucket) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->path = QString::fromUtf8(path);
        e->name = e->path.section(QLatin1Char('/'), -1);
        e->userId = bucket;
        return e;
    };
    QVFileListing search(QVFileListing::Search, dir());
    QVFileListModel model(search, key);
    model.beginSearch();
    model.appendSearchResults({hit("/Photos/2024/a.jpg", 7), hit("/Shared/a.jpg", 1)});
    model.endSearch();
    ASSERT_EQ(model.entryCount(), 2);
    EXPECT_EQ(model.index(0, 0).data(QVFileListModel::LocationRole).toString(),
              "[QV_Main_All_Files] › Photos › 2024");
    EXPECT_EQ(model.index(1, 0).data(QVFileListModel::LocationRole).toString(),
              "[QV_All_Folder_Public] › Shared");
    EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(), "a.jpg\n[QV_All_Folder_Public] › Shared");

    // A second model over a folder list shows that the location depends on the entry being a
    // search result: its file has the same bucket 7, yet its location is empty and it has no
    // tooltip.
    QVFileListing folder(QVFileListing::Folder, dir());
    QVFileListModel rows(folder, key);
    folder.reload(4);
    rows.handleReply(0, pageOf({{QStringLiteral("a.jpg"), false}}, 1));
    ASSERT_EQ(rows.entryCount(), 1);
    EXPECT_EQ(rows.index(0, 0).data(QVFileListModel::LocationRole).toString(), QString());
    EXPECT_FALSE(rows.index(0, 0).data(Qt::ToolTipRole).isValid());
    QVSingletonData::sharedManager().resetForTests();
}
