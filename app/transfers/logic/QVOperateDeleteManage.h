// The delete operation behind QVOperateDeleteManage::create() and the folder-detail sum.
//
// Delete: every entry is judged on its own. An entry whose path lies under the user's Documents folder is
// removed from the local disk, one at a time on a work thread (only when its real location, the link
// itself for a symbolic link, stays inside Documents); every other entry goes to the device in one
// delete-list request (167), folders first. Status 2 at once, progress (device part only) from the
// request's status-1 callbacks, then 4 when every entry is gone, else 3. All reports on the main thread.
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

#include "model/QVFileInfo.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVOperateDeleteBase.h"

class QVDeleteOperation final : public QVOperateDeleteManage,
                                public std::enable_shared_from_this<QVDeleteOperation> {
  public:
    // `storage` null: the signed-in device user's storage service, read when the device part starts.
    explicit QVDeleteOperation(QVNasStorageServicePtr storage = nullptr);
    void startDeleteFiles(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders) override;

    // Where a local entry may be removed: the path to remove when `path` (under Documents by its text)
    // really lies inside `documents` (the folders on the way resolved, the last component kept as it
    // is, so a link is removed itself); "" otherwise.
    static QString localRemovalPath(const QString &path, const QString &documents);
    // True when the entry is meant as a local one: its path begins with the Documents folder.
    static bool isLocalEntry(const QString &path, const QString &documents);

  private:
    void removeNextLocal();
    void startDevice();
    void finish();
    void report(int64_t status, const QString &key = {});

    QVNasStorageServicePtr m_storage;
    QList<QString> m_local;  // local paths (as given) still to remove, in selection order
    QList<QVFileInfoPtr> m_device;
    QVNasTaskOperateStatusInfoPtr m_statusInfo;
    int m_failures = 0;
    bool m_finished = false;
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
