// The rows of one file-browser list and its paging, without widgets: the public-space row (root list
// only), then the folders of every page loaded, then the files, each group in the device's order.
//  - The next page starts at the previous start plus the page's `count` as the device reports it, so
//    entries the storage service leaves out (dot names) neither shift nor repeat the following pages; the
//    listing ends when that start reaches `totalCount` (or a page reports no entries).
//  - One request at a time: the list's job answers the request under way (a newer request supersedes
//    it, and the job drops the superseded answer). A failed load-more keeps the rows and asks for the same
//    page again next time; a failed reload empties the list (the root list keeps its public-space row).
//  - A quiet refresh asks the pages shown again, a page of kPageSize at a time from the start, and puts
//    them in as one change when the last is in; a failure of any keeps the rows.
//  - A page goes in as two insert ranges (folders at the end of the folder block, files at the end), so
//    the table's model never resets for a load-more.
#pragma once

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "jobs/QVFilePage.h"
#include "model/QVFileInfo.h"
#include "model/QVNasFileListInfo.h"

struct QVFileListRequest {
    int32_t start = 0;
    int32_t count = 0;
    QString path;
    int64_t bucketId = 0;
    int64_t sequenceType = 0;
    bool refresh = false;   // a quiet refresh of the pages shown: a failure keeps the rows
    bool uncached = false;  // asked of the device whatever its command cache holds (after the user's refresh)
};

// What a reply did to the rows.
struct QVFileListChange {
    bool stale = false;    // no request was under way: nothing changed
    bool partial = false;  // a refresh page went aside: nothing changed yet, the next is to be asked
    bool failed = false;   // the error is to be shown
    bool reset = false;    // every row replaced (a reload's reply, a failed reload, a refresh's last page)
    int folderAt = 0;      // folder rows inserted at this row...
    int folderCount = 0;   // ...this many
    int fileAt = 0;        // file rows inserted at this row (after the folders went in)...
    int fileCount = 0;     // ...this many
};

class QVFileListing final {
  public:
    enum Kind : uint64_t { Root = 0, Search = 1, Folder = 2 };
    static constexpr int32_t kPageSize = 500;
    static constexpr const char kSequenceTypeKey[] = "QVSequenceTypeKey";
    static constexpr int64_t kSequenceByName = 4;
    static constexpr int64_t kSequenceByTime = 1;

    // A stand-in for the device's listing (tests, the gallery): answers a request through `done`.
    using PageSource = std::function<void(const QVFileListRequest &request, QVJobDone done)>;
    // Where a folder is listed: the user's spaces, or the hidden space (whose rows are all addressed in the
    // folder's bucket: a device may list hidden entries with another bucket, and nothing could be moved
    // out, downloaded, renamed or deleted through that one).
    enum class Space { Files, Hidden };
    // The job of one page of `request`: from `standIn` when set, else from the storage service; converted
    // on the answering thread; a device that stops answering ends it after the list page time-out.
    static QVFilePageJob *pageJob(const QVFileListRequest &request, Space space, const PageSource &standIn,
                                  QObject *parent);

    // The sort order common to every list, read afresh for each request; 4 when absent.
    static int64_t sequenceType(const QSettings &defaults);
    static void setSequenceType(QSettings &defaults, int64_t type);

    // `folder`: the folder shown (its path and bucket); `publicRow`: the public-space row of a root list.
    QVFileListing(Kind kind, QVFileInfoPtr folder, QVFileInfoPtr publicRow = nullptr);

    // The first page; none for a search list. Supersedes a request under way. `uncached` (the user's own
    // refresh): this page and every later one of this listing are asked of the device whatever its command
    // cache holds, since a change made on the device another way leaves the cache's sign as it was.
    std::optional<QVFileListRequest> reload(int64_t sequenceType, bool uncached = false);
    // The next page; none at the end, for a search list, or while a request is under way.
    std::optional<QVFileListRequest> loadMore(int64_t sequenceType);
    // Whether the answer to the request under way would replace every row (a reload's, or a successful
    // refresh's last page).
    bool answerResets(int64_t code, const QVFilePage &page) const;
    // Whether that answer is a refresh page after which another shown page is to be asked.
    bool refreshGoesOn(int64_t code, const QVFilePage &page) const;
    bool requestIsRefresh() const { return m_inFlight && m_inFlight->refresh; }
    // The answer to the request under way, as a page converted on the answering thread (`code` the job's:
    // anything but success fails).
    QVFileListChange handleReply(int64_t code, const QVFilePage &page);
    // The request under way was cancelled: nothing changes, the same page is asked for next time.
    void dropRequest();
    // A quiet refresh of the pages shown: the first of its pages (kPageSize entries from the start). Its
    // pages are collected aside; when the last of those paged in so far is in (or the folder ends) they
    // replace the rows as one change; a failure of any keeps the rows. None before a first answer.
    std::optional<QVFileListRequest> refresh(int64_t sequenceType);
    // The refresh's next page after a partial answer; none when no refresh is collecting.
    std::optional<QVFileListRequest> continueRefresh();

    // Removes the entry (path and bucket) from every group, so no later page brings it back. The row it
    // had, or none.
    std::optional<int> removeEntry(const QString &path, int64_t userId);
    // The rows of `entries`, in order: each found as that very object, else by path and bucket (a reload
    // brought new objects). Paths are compared only when some entry is not found as an object.
    QList<int> rowsOf(const QList<QVFileInfoPtr> &entries) const;
    // Removes `count` entry rows from `row` on (never the public-space row); a run may span both groups.
    void removeRows(int row, int count);
    // Removes those entry rows (in order) in one pass over each group.
    void removeRowsAt(const QList<int> &rows);
    // Removes that very entry object (a new-folder row whose naming was cancelled or failed). Its row, or
    // none.
    std::optional<int> removeEntryObject(const QVFileInfo *entry);
    // The row of that entry object, or -1.
    int rowOf(const QVFileInfo *entry) const;

    // A new-folder row goes first among the folders (after the public-space row); a search list takes none.
    std::optional<int> insertNewFolder(QVFileInfoPtr entry);

    // Search lists: results in their order of arrival, folders and files mixed, then the end.
    void beginSearch();  // drops the results of an earlier search
    QVFileListChange appendSearchResults(const QList<QVNasFileInfoPtr> &results);
    void endSearch();

    Kind kind() const { return m_kind; }
    const QVFileInfoPtr &folder() const { return m_folder; }
    int rowCount() const { return publicCount() + int(m_folders.size() + m_files.size()); }
    QVFileInfoPtr row(int i) const;
    int publicCount() const { return m_publicRow ? 1 : 0; }
    int folderCount() const { return int(m_folders.size()); }
    int fileCount() const { return int(m_files.size()); }
    bool isLastPage() const { return m_isLastPage; }
    bool isRequesting() const { return m_inFlight.has_value(); }
    int32_t nextStart() const { return m_nextStart; }
    // The folder's entries as the device counted them in its latest page (dot names included); 0 before.
    int32_t totalCount() const { return m_totalCount; }
    // The empty-folder picture: a folder list with nothing in it, once its first reply is in.
    bool showsEmptyPicture() const;

  private:
    QVFileListRequest makeRequest(int32_t start, int64_t sequenceType);
    void clearEntries();
    QVFileListChange applyPage(const QVFileListRequest &request, int64_t code, const QVFilePage &page);
    QVFileListChange applyRefreshPage(const QVFileListRequest &request, int64_t code, const QVFilePage &page);
    // How far the next page starts after the one `page` answered.
    static int32_t stepOf(const QVFilePage &page);

    Kind m_kind;
    QVFileInfoPtr m_folder;
    QVFileInfoPtr m_publicRow;
    QList<QVFileInfoPtr> m_folders;
    QList<QVFileInfoPtr> m_files;
    bool m_isLastPage = false;
    bool m_answered = false;
    int32_t m_nextStart = 0;
    int32_t m_totalCount = 0;
    std::optional<QVFileListRequest> m_inFlight;
    bool m_uncached = false;  // the pages of this listing go past the command cache
    // A refresh under way: the pages in so far, and where the pages shown end.
    struct Refresh {
        int32_t end = 0;
        int32_t nextStart = 0;
        int64_t sequenceType = 0;
        QList<QVFileInfoPtr> folders;
        QList<QVFileInfoPtr> files;
    };
    std::optional<Refresh> m_refresh;
};
