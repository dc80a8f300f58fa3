// Copy-to and move-to on the device as one job: entries (files, then folders) go one request at a time into
// a target folder; each device request is a subjob of its own, so a kill (Cancel, the window closing)
// reaches the one under way and nothing answers after the end.
//  - started(): measuring. One attribute request per folder (at most four open at once) gives its size
//    and file count; a copy then reads the user space and ends with kQVNoUserSpaceCode when the free
//    figure is below the total size, or with the space request's failure when it cannot be read. A move
//    inside the device needs no free space.
//  - itemsStarted(): per item an exists check at the target (asked from a worker: never a device exchange
//    on main), then the item request. An item whose name is
//    already at the target is never sent silently: the conflict handler answers replace or skip, and
//    without one the item fails. An item whose target is the folder already holding it is never sent (it
//    would replace itself): a move skips it, a copy fails it. The loop advances on the item's completion.
//  - progress(done, total): the overall fraction, never backwards, never above 1.
//  - The result: success when every item went through (skipped ones included), else kQVItemsFailedCode
//    with failureReport() as its text: the count of failed items and, for each (the first few), why. A
//    name the owner agreed to replace goes as an ordinary request and the device decides (one replaces,
//    another refuses), so a refusal there reads as "not replaced". A request that goes unanswered for
//    kRequestTimeoutMs ends the job with kQVTimedOutCode. The lists of moved, failed and skipped items
//    stay readable until the job is deleted (after its result, unless auto-delete is off).
//  - The changed folders (announced at the end, QVJob): the target, and for a move the folders the items
//    left; none when nothing was sent.
// Paths and buckets come from the entries themselves. Main thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "jobs/QVCompositeJob.h"
#include "jobs/QVFolderChanges.h"
#include "jobs/QVRequestJob.h"
#include "model/QVFileAttributeInfo.h"
#include "model/QVFileInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasResponseInfo.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"

// Some items of a copy or move did not go through (the report says which and why).
inline constexpr int64_t kQVItemsFailedCode = -8;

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

class QVCopyMoveJob final : public QVCompositeJob {
    Q_OBJECT
  public:
    // Folders measured at once.
    static constexpr int kMaxAttributeRequests = 4;
    // Longer than the link's own wait for a streamed operation's next report (60 s), which re-arms it.
    static constexpr int64_t kRequestTimeoutMs = 90'000;
    // progress(done, total) is given in parts of this.
    static constexpr qint64 kProgressScale = 1'000'000;

    // `target`: only its path and userId are read.
    QVCopyMoveJob(bool move, const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                  const QVFileInfoPtr &target, QObject *parent = nullptr);
    ~QVCopyMoveJob() override;

    void setConflictHandle(QVOperateConflictBlock conflict) { m_conflict = std::move(conflict); }
    // The services asked; the locator's unless set (end-to-end tests give their own).
    void setServices(QVNasStorageServicePtr storage, QVNasDeviceUserServicePtr deviceUser) {
        m_storage = std::move(storage);
        m_deviceUser = std::move(deviceUser);
    }

    bool isMove() const { return m_isMove; }
    int64_t successCount() const { return m_successCount; }  // files moved or copied
    int64_t taskSize() const { return m_taskSize; }          // bytes of the selection
    int64_t taskFileSumCount() const { return m_fileSum; }   // files of the selection
    // Files moved or copied, with the part of the item under way that the device reported done.
    int64_t filesDone() const { return m_successCount + m_runFilesDone; }
    // Whether an item request went out (before that nothing has changed on the device).
    bool anySent() const { return m_sent; }
    const QList<QVFileInfoPtr> &succeededItems() const { return m_succeeded; }
    const QList<QVFileInfoPtr> &failedItems() const { return m_failed; }
    // Beside failedItems(), in its order.
    const QList<QVOperateItemFailure> &failureReasons() const { return m_failReasons; }
    const QList<QVFileInfoPtr> &skippedItems() const { return m_skipped; }
    // The end's message for failed items: one line per failed item (at most kReportedItems, then how many
    // more) saying why, after the count when some items went through or not all are listed.
    static constexpr int kReportedItems = 5;
    QString failureReport() const;
    // The same for any failed items and causes (beside each other), out of `total` items.
    static QString failureReport(bool move, const QList<QVFileInfoPtr> &failed,
                                 const QList<QVOperateItemFailure> &reasons, qsizetype total);
    // The words of a cancel: how many of the selection's files went (and stay where they went), or that
    // nothing went when no item had been sent.
    QString cancelReport() const;
    static QString cancelReport(bool move, bool sent, int64_t done, int64_t total);

  Q_SIGNALS:
    // Measuring is over: the items go, one at a time.
    void itemsStarted();

  protected:
    void doStart() override;

  private:
    // Starts `job` as a subjob whose end goes to `ended` (a time-out ends the whole job instead); `queued`:
    // once a place among the queued subjobs is free (its time-out counts from then).
    template <class Batch>
    void run(QVRequestJob<Batch> *job, Then ended, bool queued = false) {
        job->setTimeoutMs(kRequestTimeoutMs);
        onEnd(job, [this, job, ended = std::move(ended)](int64_t code) {
            // A device that stopped answering one request will not answer the next: the whole job ends.
            if (code == kQVTimedOutCode && !job->response()) return kill(kQVTimedOutCode);
            if (ended) ended(code);
        });
        if (queued)
            queueSubjob(job);
        else
            startSubjob(job);
    }
    void measureFolders();
    void folderMeasured(int index, const QVFileAttributeInfoPtr &attr);
    void measured();
    void requestDiskFreeSize();
    void spaceAnswered(int64_t code, const QVNasDeviceUserSpaceInfoPtr &info);
    void operateNextFile();
    void judgeFileIsExist();
    void conflictAnswered(int index, QVOperateConflictChoice choice);
    void startOperateData();
    void itemProgress(qint64 cur, qint64 total);
    void itemEnded(int64_t code);
    void itemFailedUnsent(QVOperateItemFailure reason);
    void itemSkipped();
    void reportFraction(double fraction);
    void end();
    int64_t weightOf(int index) const;
    QString itemTargetPath(const QVFileInfoPtr &item) const;
    QList<QVFolderRef> changedFolders() const;

    QVNasStorageServicePtr storage() const;
    QVNasDeviceUserServicePtr deviceUser() const;

    const bool m_isMove;
    QVNasStorageServicePtr m_storage;
    QVNasDeviceUserServicePtr m_deviceUser;
    QVOperateConflictBlock m_conflict;
    QVFileInfoPtr m_target;
    QList<QVFileInfoPtr> m_items;          // files, then folders
    int m_firstFolder = 0;                 // index of the first folder in m_items
    QMap<int, int64_t> m_folderFileCount;  // item index -> files inside, once measured
    int64_t m_taskSize = 0;
    int64_t m_fileSum = 0;
    int64_t m_weightDone = 0;  // files accounted for by ended items
    int64_t m_successCount = 0;
    int64_t m_runFilesDone = 0;  // files of the item under way reported done
    bool m_sent = false;         // an item request went out
    double m_lastFraction = 0;
    int m_runIndex = -1;
    bool m_runReplaces = false;  // the item request under way goes onto a name the target already holds
    QList<QVFileInfoPtr> m_succeeded, m_failed, m_skipped;
    QList<QVOperateItemFailure> m_failReasons;
};
