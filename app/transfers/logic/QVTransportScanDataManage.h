// The folder scan of a folder transfer, as a job: walks the tree once, breadth-first (the task folder's
// files first, then those of its first subfolder, and so on), builds the task's file table with the folder
// that receives each file, sums the sizes and creates the target folders the transfer needs (missing local
// folders for a download, empty device folders for an upload). Downloads list the device (command 61, a
// page of 500 at a time, at most kParallelListings pages asked at once); uploads list the whole local tree on
// a worker in one go and create each empty folder with the folders above it, top down (command 62). Each
// listing page, the local walk and each folder made is a subjob; once a folder's first page gives its count,
// its other pages are asked at once (still at most kParallelListings requests out), taken in page order.
//  - The result: success with scannedFolder() filled; else the failure's code (a listing that failed or
//    timed out, a local folder that cannot be read (-1), a name that cannot be a local name, a link where a
//    folder goes): a folder whose listing failed is never taken for an empty one.
//  - A kill is the only stop: nothing is listed or made after it (the local walk ends early).
// Main thread.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "jobs/QVCompositeJob.h"
#include "model/QVFileInfo.h"
#include "model/QVNasFileListInfo.h"
#include "model/QVNasPathInfo.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVTaskInfo.h"

class QVTransportScanDataManage final : public QVCompositeJob {
    Q_OBJECT
  public:
    static constexpr int32_t kPageSize = 500;
    // Listing pages asked at once by a download scan; the rows still go in breadth-first order.
    static constexpr int kParallelListings = 4;
    // The pages of one folder asked at once once its first page gave its count (16,000 entries).
    static constexpr int kPagesAtOnce = 32;
    // A page not answered within this long fails the scan as a device that stopped answering.
    static constexpr int64_t kPageTimeoutMs = 60'000;

    // The walk of `folderInfo` into `targetPathInfo` (bucket 0: a download into a local folder; else an
    // upload into that device space). `storage` null: the locator's storage service, taken when the first
    // device request goes out.
    QVTransportScanDataManage(QVTaskFolderInfoPtr folderInfo, QVNasPathInfoPtr targetPathInfo,
                              QVNasStorageServicePtr storage = nullptr, QObject *parent = nullptr);
    ~QVTransportScanDataManage() override;

    // After a success: the folder item given, its table, count and size filled. Null before, or otherwise.
    QVTaskFolderInfoPtr scannedFolder() const { return succeeded() ? m_scanFolderInfo : nullptr; }
    // The same, handed over: the job keeps no reference, so that a folder of thousands of files is freed
    // where its taker lets go of it, not on main whenever the job is deleted.
    QVTaskFolderInfoPtr takeScannedFolder() { return succeeded() ? std::move(m_scanFolderInfo) : nullptr; }
    // The local folder that failed the scan (it could not be read, or became a link), as a path below the
    // folder chosen (its own name for the folder itself); empty when none did.
    QString failedFolder() const { return m_failedFolder; }
    int64_t operateStyle() const { return m_operateStyle; }

    // The direct children of a local folder, as file entries sorted by name; names beginning with "."
    // or "__MACOSX" and symbolic links (to files or folders) are left out. `error` gets the errno of a
    // folder that could not be read, else 0. Any thread.
    static QVNasFileListInfoPtr sendLoaclWithPath(const QString &path, int *error = nullptr);
    // The same for the folder open as `folderFd` (taken over and closed), found at `path`.
    static QVNasFileListInfoPtr listFolderFd(int folderFd, const QString &path, int *error = nullptr);

    // A listing's entries sorted for the table: its files as rows (a download's device names turned into
    // local ones), each with the folder that receives it, the folders still to list and the files' bytes.
    // Made where a page was answered, so that main only appends them.
    struct ListedRows {
        QList<QVFolderTaskFileEntry> files;
        QList<QVFileInfoPtr> folders;
        int64_t bytes = 0;
    };
    // Any thread. `download`: names that cannot be local names stay among the files, never listed.
    static ListedRows rowsOf(const QList<QVNasFileInfoPtr> &list, const QString &toPath, bool download,
                             int64_t bucketId);

  protected:
    void doStart() override;
    void doKill() override;

  private:
    struct PendingFolder {
        QVFileInfoPtr fileInfo;
        QString toPath;  // the target folder of its parent
    };
    // A local tree listed on a worker in one go (uploads).
    struct LocalWalk {
        QList<QVFolderTaskFileEntry> entries;
        QList<PendingFolder> createFolders;
        int64_t sumSize = 0;
        bool complete = false;  // false: stopped part way, or failed
        int error = 0;          // errno of a folder that could not be listed (failedPath)
        int64_t refused = 0;    // a code of the client's own for failedPath (a link where a folder was)
        QString failedPath;
    };
    static LocalWalk walkLocalTree(const QVFileInfoPtr &top, const QString &toPath, const QString &targetRoot,
                                   int64_t bucketId, const std::atomic<bool> &stop);
    void startLocalWalk(const QVFileInfoPtr &top, const QString &toPath);
    void takeRows(ListedRows rows, const QString &toPath);
    // One device folder being listed (all its pages), in breadth-first order in m_listings. Downloads
    // only: an upload's tree is listed by the local walk. Its first page tells how many entries it holds;
    // the pages after it are then asked all at once (among the queued listings), answered in any order and
    // taken in page order, each as soon as those before it are.
    struct Listing {
        QVFileInfoPtr folder;
        QString toPath;
        std::vector<ListedRows> pages;  // in page order; from `taken` on, those answered wait
        std::vector<bool> answered;
        size_t taken = 0;
        int out = 0;  // pages asked, not answered
        bool done() const { return out == 0 && taken == pages.size(); }
    };
    // The job of the page of `listing` from `start`, its answer going into the slot `slot`.
    QVJob *pageJob(const std::shared_ptr<Listing> &listing, int32_t start, size_t slot);
    // Asks for the pages from `start` up to `total` entries (at most kPagesAtOnce) at once, in page order
    // ahead of the waiting ones.
    void requestPagesFrom(const std::shared_ptr<Listing> &listing, int32_t start, int32_t total);
    // Queues the first pages of the folders not asked yet, a few ahead of the places that free.
    void askFolders();
    // Takes the answered pages of the head listings, in order, then goes on once none is left.
    void takeFinishedListings();
    void createFolderWithFolder(const QVFileInfoPtr &folder, const QString &toPath);
    void startCreateFolder();
    void operateNextFolder();
    void scanSuccess();
    void fail(int64_t code);
    QVNasStorageServicePtr storage();

    QVNasStorageServicePtr m_storage;
    QVTaskFolderInfoPtr m_scanFolderInfo;
    QVNasPathInfoPtr m_targetPathInfo;
    QList<QVFolderTaskFileEntry> m_pathArray;
    std::deque<std::shared_ptr<Listing>> m_listings;  // queued or being listed, not taken yet
    std::deque<std::shared_ptr<Listing>> m_unasked;   // among them, those whose first page has no job yet
    QList<PendingFolder> m_createFolderArray;         // toPath ends in "/"
    QSet<QString> m_createFolderPaths;  // the download folders looked at for m_createFolderArray
    int64_t m_targetBucketId = 0;
    QString m_targetRoot;        // the target folder, ending in "/"
    int64_t m_operateStyle = 0;  // 1 upload, 2 download
    int64_t m_sumSize = 0;
    int64_t m_sequenceType = 0;
    // The local walk's own: set by a kill (or the job's end of life), read by the walk to end early.
    std::shared_ptr<std::atomic<bool>> m_walkStop = std::make_shared<std::atomic<bool>>(false);
    QString m_failedFolder;
};
