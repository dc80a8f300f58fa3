// The delete job behind qvMakeDeleteJob() and the folder-detail sum.
//
// Delete: every entry is judged on its own. An entry whose path lies under the user's Documents folder is
// removed from the local disk, one at a time on a work thread (only when its real location, the link
// itself for a symbolic link, stays inside Documents); every other entry goes to the device in one
// delete-list request (167), folders first. Each removal and the request are subjobs. Progress (device
// part only) from the request's status-1 reports, which also keep it alive: a request unanswered for
// kRequestTimeoutMs ends the job with kQVTimedOutCode. The result: success when every entry is gone, else
// a failure whose text is the delete's failure words.
//
// Detail: sums the sizes and counts the files and folders of a selection; folders are asked about one at
// a time (70), the device counting each whole subtree.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>

#include "jobs/QVCompositeJob.h"
#include "model/QVFileInfo.h"
#include "operations/QVOperateDeleteBase.h"
#include "service/QVNasStorageService.h"

class QVDeleteJob final : public QVCompositeJob {
    Q_OBJECT
  public:
    // Longer than the link's own wait for a streamed operation's next report (60 s), which re-arms it.
    static constexpr int64_t kRequestTimeoutMs = 90'000;

    // `storage` null: the signed-in device user's storage service, read when the device part starts.
    QVDeleteJob(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                QVNasStorageServicePtr storage = nullptr, QObject *parent = nullptr);

    // Where a local entry may be removed: the path to remove when `path` (under Documents by its text)
    // really lies inside `documents` (the folders on the way resolved, the last component kept as it
    // is, so a link is removed itself); "" otherwise.
    static QString localRemovalPath(const QString &path, const QString &documents);
    // True when the entry is meant as a local one: its path begins with the Documents folder.
    static bool isLocalEntry(const QString &path, const QString &documents);

  protected:
    void doStart() override;
    void subjobEnded(QVJob *job, int64_t code, const QString &text) override;

  private:
    void removeNextLocal();
    void startDevice();
    void end();

    QList<QVFileInfoPtr> m_files, m_folders;
    QVNasStorageServicePtr m_storage;
    QList<QString> m_local;  // local paths (as given) still to remove, in selection order
    QList<QVFileInfoPtr> m_device;
    int m_failures = 0;
    bool m_deviceSent = false;
};

class QVOperateDetailManage : public std::enable_shared_from_this<QVOperateDetailManage> {
  public:
    // `scanAlbumDetail`: count only the files of type 3 (pictures). `storage` null: the signed-in device
    // user's storage service.
    static std::shared_ptr<QVOperateDetailManage> initWithScanAlbumDetail(
        bool scanAlbumDetail, QVNasStorageServicePtr storage = nullptr);
    // {"files": QList<QVFileInfoPtr>, "folders": QList<QVFileInfoPtr>}; the completion receives
    // {"sumSize", "fileCount", "folderCount", "failedFolderCount"} (the folders whose attributes could
    // not be read, counted as empty), on the main thread.
    void setScanDict(const QVariantMap &dict, std::function<void(QVariantMap)> completion);

  private:
    QVOperateDetailManage(bool scanAlbumDetail, QVNasStorageServicePtr storage)
        : m_isScanAlbumDetail(scanAlbumDetail), m_storage(std::move(storage)) {}
    void askNext();
    void reportResult();

    bool m_isScanAlbumDetail = false;
    QVNasStorageServicePtr m_storage;
    QList<QVFileInfoPtr> m_requestFolderArray;
    int64_t m_fileCount = 0, m_folderCount = 0, m_sumSize = 0, m_failed = 0;
    std::function<void(QVariantMap)> m_detailDataCompletion;
};
using QVOperateDetailManagePtr = std::shared_ptr<QVOperateDetailManage>;
