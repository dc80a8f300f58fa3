// Copy-to and move-to on the device: entries (files, then folders) go one request at a time into a
// target folder, reporting a status record and an overall fraction on the main thread.
//  - Preparing (status 1): one attribute request per folder (at most four open at once) gives its size
//    and file count; a copy then reads the user space and ends with 7 when the free figure is below the
//    total size, or with 3 when the space cannot be read. A move inside the device needs no free space.
//  - Running (status 2): per item an exists check at the target, then the item request. An item whose
//    name is already at the target is never sent silently: the owner's conflict handler answers replace
//    or skip, and without one the item fails. An item whose target is the folder already holding it is
//    never sent (it would replace itself): a move skips it, a copy fails it. The loop advances on the
//    item's completion only.
//  - The end: 4 when every item went through (skipped ones included), 3 otherwise, its message the count
//    of failed items and, for each (the first few), why: a name the owner agreed to replace goes as an
//    ordinary request and the device decides (one replaces, another refuses), so a refusal there reads as
//    "not replaced". The lists of moved, failed and skipped items stay readable. Cancel (5) stops at
//    once: no request is sent after it and the open item request is cancelled.
//  - Every end announces the folders it may have changed (QVFolderChanges): the target, and for a move
//    the folders the items left, so open lists of them ask again.
// Paths and buckets come from the entries themselves. Main thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "jobs/QVFolderChanges.h"
#include "model/QVFileInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasRequestInfo.h"
#include "model/QVNasResponseInfo.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVOperateDeleteBase.h"

enum QVOperateConflictChoice : int32_t {
    QVOperateConflictReplace = 0,
    QVOperateConflictSkip = 1,
    QVOperateConflictFail = 2,
};
// Why an item did not go through.
enum class QVOperateItemFailure {
    Device,       // the device refused it or the request failed
    NotReplaced,  // its name was at the target, the owner agreed to replace, the device did not
    NameTaken,    // its name was at the target and it was not sent (the owner did not agree)
    OwnFolder,    // a copy into the folder that already holds it (never sent)
};
// Asked once per item whose name exists at the target; `answer` may be called later, on the main thread.
using QVOperateConflictBlock =
    std::function<void(const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer)>;

class QVOperateCopyMoveManage : public std::enable_shared_from_this<QVOperateCopyMoveManage> {
  public:
    static constexpr int kMaxAttributeRequests = 4;

    virtual ~QVOperateCopyMoveManage() = default;
    QVOperateCopyMoveManage(const QVOperateCopyMoveManage &) = delete;
    QVOperateCopyMoveManage &operator=(const QVOperateCopyMoveManage &) = delete;

    // Either may be empty; a handler that is not set is not called.
    void setTaskOperateListener(QVOperateStatusBlock status, QVOperateProgressBlock progressHandle);
    void setConflictHandle(QVOperateConflictBlock conflict) { m_conflict = std::move(conflict); }
    // The services asked; the locator's unless set (end-to-end tests give their own).
    void setServices(QVNasStorageServicePtr storage, QVNasDeviceUserServicePtr deviceUser) {
        m_storage = std::move(storage);
        m_deviceUser = std::move(deviceUser);
    }
    // Stops the operation (status 5) unless it has already ended; an open item request is cancelled.
    void cancelTaskOperate();

    bool isMove() const { return m_isMove; }
    bool isFinished() const { return m_ended; }
    int64_t successCount() const { return m_successCount; }  // files moved or copied
    int64_t taskSize() const { return m_taskSize; }          // bytes of the selection
    int64_t taskFileSumCount() const { return m_fileSum; }   // files of the selection
    const QList<QVFileInfoPtr> &succeededItems() const { return m_succeeded; }
    const QList<QVFileInfoPtr> &failedItems() const { return m_failed; }
    // Beside failedItems(), in its order.
    const QList<QVOperateItemFailure> &failureReasons() const { return m_failReasons; }
    // The end's message for failed items: one line per failed item (at most kReportedItems, then how many
    // more) saying why, after the count when some items went through or not all are listed.
    static constexpr int kReportedItems = 5;
    QString failureReport() const;
    // The same for any failed items and causes (beside each other), out of `total` items.
    static QString failureReport(bool move, const QList<QVFileInfoPtr> &failed,
                                 const QList<QVOperateItemFailure> &reasons, qsizetype total);
    const QList<QVFileInfoPtr> &skippedItems() const { return m_skipped; }
    // The folders the run may have changed so far (none before an item was sent).
    QList<QVFolderRef> changedFolders() const;

  protected:
    explicit QVOperateCopyMoveManage(bool isMove) : m_isMove(isMove) {}
    void start(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
               const QVFileInfoPtr &target);

  private:
    void processCalculationTaskSize();
    void getFolderInfoFinish(int index, const QVNasResponseInfoPtr &response);
    void requestDiskFreeSize();
    void setDiskStorage(const QVNasResponseInfoPtr &response);
    void operateNextFile();
    void judgeFileIsExist();
    void startOperateData();
    // `unsent`: the item failed without a request, for that reason.
    void itemFinished(uint64_t generation, const QVNasResponseInfoPtr &response,
                      std::optional<QVOperateItemFailure> unsent = std::nullopt);
    void itemFailedUnsent(uint64_t generation, QVOperateItemFailure reason);
    void setTaskProgress(uint64_t generation, const QVNasOperateProgressInfoPtr &info);
    void reportFraction(float fraction);
    void finish();
    void sendStatusChange(int64_t status, const QString &message);
    int64_t weightOf(int index) const;
    QString itemTargetPath(const QVFileInfoPtr &item) const;

    QVNasStorageServicePtr storage() const;
    QVNasDeviceUserServicePtr deviceUser() const;

    const bool m_isMove;
    QVNasStorageServicePtr m_storage;
    QVNasDeviceUserServicePtr m_deviceUser;
    QVOperateStatusBlock m_status;
    QVOperateProgressBlock m_progress;
    QVOperateConflictBlock m_conflict;
    QVNasTaskOperateStatusInfoPtr m_statusInfo;
    QVFileInfoPtr m_target;
    QList<QVFileInfoPtr> m_items;          // files, then folders
    int m_firstFolder = 0;                 // index of the first folder in m_items
    QMap<int, int64_t> m_folderFileCount;  // item index -> files inside, once measured
    int m_nextFolder = 0;                  // next folder to measure (index into m_items)
    int m_openAttributes = 0;
    int64_t m_taskSize = 0;
    int64_t m_fileSum = 0;
    int64_t m_weightDone = 0;  // files accounted for by ended items
    int64_t m_successCount = 0;
    float m_lastFraction = 0;
    int m_runIndex = -1;
    uint64_t m_generation = 0;   // of the open item request; stale progress is dropped
    bool m_runReplaces = false;  // the open item request goes onto a name the target already holds
    QVNasRequestInfoPtr m_nowRequestInfo;
    bool m_started = false;
    bool m_isCloseOperate = false;
    bool m_ended = false;
    QList<QVFileInfoPtr> m_succeeded, m_failed, m_skipped;
    QList<QVOperateItemFailure> m_failReasons;
};
using QVOperateCopyMoveManagePtr = std::shared_ptr<QVOperateCopyMoveManage>;

class QVOperateCopyToManage final : public QVOperateCopyMoveManage {
  public:
    static std::shared_ptr<QVOperateCopyToManage> create() {
        return std::shared_ptr<QVOperateCopyToManage>(new QVOperateCopyToManage);
    }
    // `target`: only its path and userId are read. Once per object.
    void startCopyFiles(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                        const QVFileInfoPtr &targetPathInfo) {
        start(files, folders, targetPathInfo);
    }

  private:
    QVOperateCopyToManage() : QVOperateCopyMoveManage(false) {}
};
using QVOperateCopyToManagePtr = std::shared_ptr<QVOperateCopyToManage>;

class QVOperateMoveToManage final : public QVOperateCopyMoveManage {
  public:
    static std::shared_ptr<QVOperateMoveToManage> create() {
        return std::shared_ptr<QVOperateMoveToManage>(new QVOperateMoveToManage);
    }
    void startMoveFiles(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                        const QVFileInfoPtr &targetPathInfo) {
        start(files, folders, targetPathInfo);
    }

  private:
    QVOperateMoveToManage() : QVOperateCopyMoveManage(true) {}
};
using QVOperateMoveToManagePtr = std::shared_ptr<QVOperateMoveToManage>;
