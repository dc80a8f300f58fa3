#include "listing/QVFileListing.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>
#include <vector>

namespace {

// A device folder: `n` entries, every third a folder, every seventh a dot name the storage service leaves
// out of its pages (while its count still covers them).
struct DeviceFolder {
    std::vector<QVNasFileInfoPtr> entries;
    explicit DeviceFolder(int n) {
        for (int i = 0; i < n; ++i) {
            auto e = std::make_shared<QVNasFileInfo>();
            e->isFolder = i % 3 == 0;
            e->name = (i % 7 == 6 ? QStringLiteral(".hidden%1") : QStringLiteral("entry%1")).arg(i);
            e->path = QStringLiteral("/dir/") + e->name;
            e->userId = 7;
            entries.push_back(e);
        }
    }
    QVNasFileListInfoPtr page(int32_t start, int32_t count) const {
        auto p = std::make_shared<QVNasFileListInfo>();
        const int end = std::min<int>(int(entries.size()), start + count);
        for (int i = start; i < end; ++i)
            if (!entries[size_t(i)]->name.startsWith(QLatin1Char('.')))
                p->fileList.append(entries[size_t(i)]);
        p->count = std::max(0, end - start);
        p->totalCount = int32_t(entries.size());
        return p;
    }
    // The page as the list job hands it over (converted where the device answered).
    QVFilePage answer(int32_t start, int32_t count) const {
        auto response = std::make_shared<QVNasResponseInfo>();
        response->responseData = QVariant::fromValue(page(start, count));
        return QVFilePage::fromResponse(response);
    }
    QStringList visibleNamesFoldersFirst() const {
        QStringList folders, files;
        for (const auto &e : entries)
            if (!e->name.startsWith(QLatin1Char('.'))) (e->isFolder ? folders : files).append(e->name);
        return folders + files;
    }
};

QVFileInfoPtr publicRow() {
    auto p = std::make_shared<QVFileInfo>();
    p->path = QStringLiteral("/");
    p->isFolder = true;
    p->userId = 1;
    return p;
}

QVFileInfoPtr folderAt(const QString &path) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->isFolder = true;
    f->userId = 7;
    return f;
}

QStringList deviceRows(const QVFileListing &l) {
    QStringList names;
    for (int i = l.publicCount(); i < l.rowCount(); ++i) names.append(l.row(i)->name);
    return names;
}

// The reload's reply: the first page is in.
void firstPage(QVFileListing &l, const DeviceFolder &dev) {
    const auto r = l.reload(4);
    ASSERT_TRUE(r);
    l.handleReply(0, dev.answer(0, 500));
}

// Scrolls to the end: load more until the listing asks for nothing further.
int pageThrough(QVFileListing &l, const DeviceFolder &dev, std::vector<int32_t> *starts = nullptr) {
    int requests = 0;
    auto r = l.reload(4);
    while (r) {
        ++requests;
        if (starts) starts->push_back(r->start);
        EXPECT_EQ(r->count, 500);
        const auto change = l.handleReply(0, dev.answer(r->start, r->count));
        EXPECT_FALSE(change.stale);
        r = l.loadMore(4);
    }
    return requests;
}

}  // namespace

TEST(FileListing, PagingShowsEveryEntryOnceFoldersFirst) {
    struct Case {
        int entries;
        QVFileListing::Kind kind;
    };
    const Case cases[] = {
        {0, QVFileListing::Root},     {0, QVFileListing::Folder},   {3, QVFileListing::Folder},
        {500, QVFileListing::Root},   {500, QVFileListing::Folder}, {501, QVFileListing::Root},
        {501, QVFileListing::Folder}, {1200, QVFileListing::Root},  {1200, QVFileListing::Folder}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, kind " << c.kind);
        const DeviceFolder dev(c.entries);
        QVFileListing l(c.kind, folderAt(QStringLiteral("/dir")), publicRow());
        std::vector<int32_t> starts;
        pageThrough(l, dev, &starts);
        EXPECT_EQ(deviceRows(l), dev.visibleNamesFoldersFirst());
        EXPECT_TRUE(l.isLastPage());
        // Pages start at the device's own positions, dot names counted.
        for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], int32_t(i) * 500);
        EXPECT_EQ(l.publicCount(), c.kind == QVFileListing::Root ? 1 : 0);
        if (l.publicCount()) {
            EXPECT_EQ(l.row(0)->userId, 1);
        }
        EXPECT_EQ(l.showsEmptyPicture(), c.entries == 0 && c.kind == QVFileListing::Folder);
    }
}

TEST(FileListing, PageGoesInAsTwoInsertRanges) {
    const DeviceFolder dev(1000);
    QVFileListing l(QVFileListing::Root, folderAt(QStringLiteral("/")), publicRow());
    auto r = l.reload(4);
    auto first = l.handleReply(0, dev.answer(0, 500));
    EXPECT_TRUE(first.reset);
    const int foldersBefore = l.folderCount(), rowsBefore = l.rowCount();
    r = l.loadMore(4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 500);  // not the 501 rows shown, nor the entries without dot names
    const auto c = l.handleReply(0, dev.answer(500, 500));
    EXPECT_FALSE(c.reset);
    EXPECT_EQ(c.folderAt, 1 + foldersBefore);
    EXPECT_EQ(c.fileAt, rowsBefore + c.folderCount);
    EXPECT_EQ(l.rowCount(), rowsBefore + c.folderCount + c.fileCount);
}

TEST(FileListing, ReloadDuringLoadMoreStartsOverFromTheFirstPage) {
    const DeviceFolder dev(1200);
    QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
    firstPage(l, dev);
    const auto more = l.loadMore(4);
    ASSERT_TRUE(more);
    EXPECT_FALSE(l.loadMore(4));  // one request at a time
    // The load-more's job is superseded (its answer never comes here): the reload's answers instead.
    const auto again = l.reload(4);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->start, 0);
    EXPECT_TRUE(l.handleReply(0, dev.answer(0, 500)).reset);
    int n = 0;
    for (auto r2 = l.loadMore(4); r2; r2 = l.loadMore(4), ++n)
        l.handleReply(0, dev.answer(r2->start, r2->count));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(deviceRows(l), dev.visibleNamesFoldersFirst());
}

TEST(FileListing, FailedLoadMoreKeepsRowsAndRetriesThatPage) {
    const DeviceFolder dev(1200);
    QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
    firstPage(l, dev);
    const int rows = l.rowCount();
    auto more = l.loadMore(4);
    const auto failed = l.handleReply(110001, QVFilePage{});
    EXPECT_TRUE(failed.failed);
    EXPECT_FALSE(failed.reset);
    EXPECT_EQ(l.rowCount(), rows);
    more = l.loadMore(4);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->start, 500);
}

TEST(FileListing, FailedReloadEmptiesButKeepsThePublicRow) {
    const DeviceFolder dev(10);
    QVFileListing l(QVFileListing::Root, folderAt(QStringLiteral("/")), publicRow());
    firstPage(l, dev);
    const auto r = l.reload(4);
    const auto c = l.handleReply(1, QVFilePage{});
    EXPECT_TRUE(c.failed && c.reset);
    EXPECT_EQ(l.rowCount(), 1);
    EXPECT_FALSE(l.showsEmptyPicture());
}

TEST(FileListing, RemovedEntryDoesNotComeBackWithTheNextPage) {
    const DeviceFolder dev(1200);
    QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
    firstPage(l, dev);
    const auto gone = l.row(1);
    const auto at = l.removeEntry(gone->path, gone->userId);
    EXPECT_EQ(at, 1);
    EXPECT_FALSE(l.removeEntry(gone->path, 99));  // another bucket's entry of the same path
    const auto r = l.loadMore(4);
    ASSERT_TRUE(r);
    l.handleReply(0, dev.answer(r->start, r->count));
    EXPECT_FALSE(deviceRows(l).contains(gone->name));
}

TEST(FileListing, SearchListNeverRequestsPages) {
    QVFileListing l(QVFileListing::Search, nullptr);
    EXPECT_FALSE(l.reload(4));
    EXPECT_FALSE(l.loadMore(4));
}

TEST(FileListing, SortOrderIsReadAfreshAndDefaultsToName) {
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    EXPECT_EQ(QVFileListing::sequenceType(s), 4);
    QVFileListing a(QVFileListing::Folder, folderAt(QStringLiteral("/a")));
    QVFileListing b(QVFileListing::Root, folderAt(QStringLiteral("/")), publicRow());
    EXPECT_EQ(a.reload(QVFileListing::sequenceType(s))->sequenceType, 4);
    QVFileListing::setSequenceType(s, QVFileListing::kSequenceByTime);
    EXPECT_EQ(a.reload(QVFileListing::sequenceType(s))->sequenceType, 1);
    EXPECT_EQ(b.reload(QVFileListing::sequenceType(s))->sequenceType, 1);
}

// A quiet refresh asks the pages shown again, a page at a time from the start, and puts them in as one
// change when the last is in (paging goes on from its end); a failure of any page keeps rows and paging.
TEST(FileListing, ARefreshAsksThePagesShownOneByOneAndAFailedOneKeepsTheRows) {
    struct Case {
        int entries, pagesIn;
        int failAt;  // the refresh page that fails (-1: none)
    };
    const Case cases[] = {{3, 1, -1},    {1200, 1, -1}, {1200, 2, -1},
                          {1200, 3, -1}, {1200, 3, 0},  {1200, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.entries << " entries, " << c.pagesIn << " pages in, failing at " << c.failAt);
        const DeviceFolder dev(c.entries);
        QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
        EXPECT_FALSE(l.refresh(4));  // nothing paged in yet: nothing to refresh
        auto r = l.reload(4);
        for (int p = 0; p < c.pagesIn && r; ++p) {
            l.handleReply(0, dev.answer(r->start, r->count));
            r = l.loadMore(4);
        }
        if (r) l.dropRequest();  // the next page is not asked for
        const QStringList before = deviceRows(l);
        const int32_t nextBefore = l.nextStart();
        std::vector<int32_t> starts;
        QVFileListChange change;
        for (auto page = l.refresh(4); page; page = l.continueRefresh()) {
            EXPECT_TRUE(l.requestIsRefresh());
            EXPECT_EQ(page->count, QVFileListing::kPageSize);
            starts.push_back(page->start);
            const bool fails = int(starts.size()) - 1 == c.failAt;
            const QVFilePage answer = fails ? QVFilePage{} : dev.answer(page->start, page->count);
            const int64_t code = fails ? 110005 : 0;
            const bool last = fails || !l.refreshGoesOn(code, answer);
            EXPECT_EQ(l.answerResets(code, answer), last && !fails);
            change = l.handleReply(code, answer);
            EXPECT_EQ(change.partial, !last);
            if (!last) {
                EXPECT_EQ(deviceRows(l), before);  // nothing changes before the last page
            }
        }
        std::vector<int32_t> expected;
        for (int p = 0; p < (c.failAt >= 0 ? c.failAt + 1 : c.pagesIn); ++p) expected.push_back(p * 500);
        EXPECT_EQ(starts, expected);
        EXPECT_EQ(change.failed, c.failAt >= 0);
        EXPECT_EQ(change.reset, c.failAt < 0);
        EXPECT_EQ(deviceRows(l), before);  // the same device, the same rows
        EXPECT_EQ(l.nextStart(), nextBefore);
        EXPECT_FALSE(l.isRequesting());
    }
}

// A newer request supersedes a refresh as a whole: no page of it is asked after that.
TEST(FileListing, AReloadEndsARefreshUnderWay) {
    const DeviceFolder dev(1200);
    QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
    pageThrough(l, dev);
    auto page = l.refresh(4);
    ASSERT_TRUE(page);
    EXPECT_TRUE(l.handleReply(0, dev.answer(page->start, page->count)).partial);
    const auto reload = l.reload(4);
    ASSERT_TRUE(reload);
    EXPECT_FALSE(l.requestIsRefresh());
    EXPECT_FALSE(l.continueRefresh());
    EXPECT_TRUE(l.handleReply(0, dev.answer(0, 500)).reset);
    EXPECT_EQ(l.nextStart(), 500);
}

// After the user's own refresh every page of the listing goes past the device's command cache (the later
// pages may have changed as the first did); a plain reload goes through it again.
TEST(FileListing, PagesAfterTheUsersRefreshGoPastTheCommandCache) {
    const DeviceFolder dev(1200);
    QVFileListing l(QVFileListing::Folder, folderAt(QStringLiteral("/dir")));
    struct Step {
        const char *name;
        bool refreshedByUser;
    };
    for (const Step &s : {Step{"a plain reload", false}, Step{"the user's refresh", true},
                          Step{"a plain reload after it", false}}) {
        SCOPED_TRACE(s.name);
        auto r = l.reload(4, s.refreshedByUser);
        int pages = 0;
        while (r) {
            ++pages;
            EXPECT_EQ(r->uncached, s.refreshedByUser) << "page at " << r->start;
            l.handleReply(0, dev.answer(r->start, r->count));
            r = l.loadMore(4);
        }
        EXPECT_EQ(pages, 3);
        const auto quiet = l.refresh(4);  // a change this program made: asked again, as the listing is
        ASSERT_TRUE(quiet);
        EXPECT_EQ(quiet->uncached, s.refreshedByUser);
        l.dropRequest();
    }
}
