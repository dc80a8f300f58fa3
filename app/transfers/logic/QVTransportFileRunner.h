// What the download and the upload runner share: one task's files sent in order, each file's request a job
// of its own (QVTransferRequestJob), the next files already sent while the last one's end is booked (one
// ahead of a file with progress, up to kSmallAhead of files of one block), the task's status, progress,
// speed and time left kept up to date, failed files of a folder task booked for a later retry, and every
// change reported through one block. The requests run on the runner's own lane, two at a time: when one
// ends, its thread takes the next at once, so the device keeps receiving while main is late; main books
// the results strictly in order. A folder's file ends are
// stored in batches on the task database's lane. Main thread (the requests answer there); a runner lives
// from one start of its task to its end, pause or quit and is never restarted. A request that ended
// (answered, refused, cancelled) says nothing more, so an answer of an earlier file never reaches a later.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "model/QVNasPathInfo.h"
#include "platform/Scheduler.h"
#include "platform/WorkLane.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;
class QVTransferRequestJob;
class QObject;

class QVTransportFileRunner : public std::enable_shared_from_this<QVTransportFileRunner> {
  public:
    using Completion = std::function<void(const QVTaskInfoPtr &)>;
    static constexpr int64_t kStartCode = -2;                    // no result to book
    static constexpr int64_t kRefusedCode = kQVRefusedNameCode;  // a device path component refused
    static constexpr int64_t kCancelCode = kQVCancelledCode;     // the request was cancelled
    // Progress reports (row updates) are at least this far apart, eight a second, which leaves room in
    // ten a second for the status changes, reported at once.
    static constexpr int64_t kReportIntervalMs = 125;
    // Tests that step through every report (the kill test counts them) set 0: each one goes out at once.
    static void setReportIntervalMs(int64_t ms);
    // A folder's file ends are gathered this long before one transaction stores them.
    static constexpr int64_t kStoreIntervalMs = 150;
    // A file of at most this many bytes moves in one block: no progress of its own is posted.
    static constexpr int64_t kOneBlockBytes = 16 * 1024;
    // Files of one block sent ahead of the current file at most (one when a file with progress is among
    // them), and the requests that run at once on the runner's lane.
    static constexpr int kSmallAhead = 8;
    static constexpr int kLaneWidth = 2;
    // A running task whose bytes have not moved for this long waits for the device: its row says so (the
    // speed timer's tick notices, so the words come within a second after).
    static constexpr int64_t kStallMs = 2000;

    virtual ~QVTransportFileRunner();
    QVTransportFileRunner(const QVTransportFileRunner &) = delete;
    QVTransportFileRunner &operator=(const QVTransportFileRunner &) = delete;

    // Stops with status 4 (waiting): the task resumes on the next start.
    void quitLifeCycle() { stop(QVTransportTaskStatusWait); }
    // Stops with status 3.
    void pauseTask() { stop(QVTransportTaskStatusPause); }
    // Stops with `status` (3 paused, 4 waiting): archives a folder's state, reports, cancels the requests.
    // `forDevice`: the road to the device failed (the task reports waiting for the device, to be tried
    // again from where it is).
    void stop(int64_t status, bool forDevice = false);
    // The QObject the file requests' jobs belong to (null: none; they go after their result anyway).
    void setJobParent(QObject *parent) { m_jobParent = parent; }
    bool isClosed() const { return m_closed; }
    const QVTaskInfoPtr &task() const { return m_task; }

  protected:
    // `storage` null: the locator's storage service; `db` null: the shared task database.
    QVTransportFileRunner(QVTaskInfoPtr task, Completion completion, QVNasStorageServicePtr storage,
                          QVTaskDBMannager *db);
    // Builds the file list (steps common to both directions); then the subclass starts.
    void setUp();
    // Books the previous file's result `code` and starts the next file or finishes.
    void operateNextFileWithCode(int64_t code);

  public:
    void report();

  protected:
    // The direction: sends one file (null when refused: the result is then booked as -3, or as the code
    // given to refuseWith), cancels one.
    virtual QVNasRequestInfoPtr sendFile(const QVFolderTaskFileEntry &entry,
                                         QVNasTransportProgressBlock progress,
                                         QVNasCompletionBlock completion) = 0;
    virtual void cancelRequest(const QVNasRequestInfoPtr &request) = 0;
    // The code booked for the file that sendFile is about to refuse.
    void refuseWith(int64_t code) { m_refusal = code; }
    virtual const char *directionName() const = 0;  // for the log
    // True when a file that ended with `code` is to be sent again from zero at once (at most once each).
    virtual bool restartAfter(int64_t /*code*/, const QVFolderTaskFileEntry & /*entry*/) { return false; }
    // True when the entry's file already stands whole at its target (a run killed after the file
    // arrived and before its end was stored): it counts as done without being sent again.
    virtual bool isWholeAtTarget(const QVFolderTaskFileEntry & /*entry*/) const { return false; }
    // A file ended with a failure (the direction may drop what it kept for the file's folder).
    virtual void fileFailed(const QVFolderTaskFileEntry & /*entry*/) {}
    // A file arrived whole at its target.
    virtual void fileDone(const QVFolderTaskFileEntry & /*entry*/) {}

    QVNasStorageService &storage();
    QVTaskFolderInfoPtr folder() const { return m_folder; }
    QString targetPath() const { return m_targetPath; }
    int64_t targetUserId() const { return m_targetUserId; }
    QList<QVFolderTaskFileEntry> &pathArray() { return m_pathArray; }

  private:
    // False when the file's result is known at once (refused, whole at its target, or the file started
    // ahead already ended): that result is then in m_refusal.
    bool startOperateData(int64_t index);
    // The files after the current one, started ahead so that the device stays busy meanwhile.
    void startAhead();
    // True for a file that moves in one block (no progress of its own).
    bool isOneBlock(int64_t index) const;
    // Sends file `index` as a request job; false with the result in `*code` when it is known at once.
    bool launch(int64_t index, QPointer<QVTransferRequestJob> *job, int64_t *code);
    // A request's answer or progress: the current file's, one ahead's, or none (dropped).
    void fileEnded(QVTransferRequestJob *job, int64_t code);
    void fileProgress(QVTransferRequestJob *job, int64_t bytes);
    // Books one result and starts the next file or finishes; false when the next file was refused.
    bool bookResult(int64_t code);
    void setTransportTaskProgress(int64_t bytes);
    void reportProgress();
    void reportBooked();
    void operateFinish();
    void startTaskSpeedTimer();
    void stopTaskSpeedTimer();
    void taskSpeedTimerMethod();
    void bookFailure(const QVFolderTaskFileEntry &entry, int64_t code, int64_t bytes);

    QVTaskInfoPtr m_task;
    QVTaskFolderInfoPtr m_folder;  // null for a file task
    Completion m_completion;
    QVNasStorageServicePtr m_storage;
    QVTaskDBMannager *m_db;
    QList<QVFolderTaskFileEntry> m_pathArray;
    int64_t m_runIndex = -1;
    QString m_targetPath;
    int64_t m_targetUserId = 0;
    int64_t m_sumContentLength = 0;
    int64_t m_currentContentLength = 0;
    int64_t m_currentFileContentLength = 0;
    bool m_closed = false;
    bool m_isOperateErrorList = false;
    void storeFileEnd(const QVFolderTaskFileEntry &entry, int64_t code);
    // Stores the file ends gathered so far: on the lane, or at once on this thread (`now`).
    void storeFileEnds(bool now);
    // A folder's state at a stop or a failed end: its counters, and its file rows when none are stored yet.
    void storeFolderState();
    plat::TimerHandle m_taskSpeedTimer;
    plat::TimerHandle m_pendingReport;  // the latest progress, due when the report interval ends
    int64_t m_lastReportMs = 0;
    int64_t m_lastMovedMs = 0;  // when bytes of the current file or one ahead last moved
    // Marks bytes moved: the task no longer waits for the device.
    void bytesMoved();
    // Something moved (bytes, or a file arrived) since a request last failed on the road to the device:
    // a file that fails so again goes again at once; without it, the task waits for the device.
    bool m_movedSinceBlip = false;
    // A file's request failed on the road to the device (`code`): true when the file is to go again at
    // once, false when the run stopped to wait for the device.
    bool resendAfterBlip(int64_t code);
    bool m_haveReported = false;
    int64_t m_taskTimeCount = 0;
    int64_t m_averageSpeed = 0;
    int64_t m_startSize = 0;
    bool m_haveStartSize = false;
    int64_t m_residueTime = 0;
    QPointer<QVTransferRequestJob> m_nowJob;  // the current file's request
    QObject *m_jobParent = nullptr;
    bool m_launching = false;       // inside a request's start: its end is read there
    int64_t m_restartedIndex = -1;  // the file sent again after restartAfter
    // Files of a killed run may have arrived unbooked up to the most in flight at once (the current one
    // and those ahead): files are checked for standing whole at their target until that many were not.
    int m_wholeChecksLeft = 1 + kSmallAhead;
    int64_t m_refusal = kRefusedCode;
    struct Ahead {
        int64_t index = -1;  // -1: none
        QPointer<QVTransferRequestJob> job;
        bool ended = false;
        int64_t code = 0;
        int64_t bytes = 0;  // its progress so far
    };
    std::deque<Ahead> m_ahead;  // in file order, the next file first
    Ahead *aheadOf(const QVTransferRequestJob *job);
    int64_t aheadBytes() const;
    // Where the requests run (see above); closed at the end, which drops what has not started.
    std::shared_ptr<plat::WorkLane> m_lane;
    // File ends not stored yet, and the store due for them.
    QList<QVFolderTaskFileEntry> m_unstoredFailures;
    QStringList m_unstoredArrivals;
    bool m_unstoredEnds = false;
    plat::TimerHandle m_pendingStore;
    // Set when the runner ends: stores still queued leave the task row to the final one.
    std::shared_ptr<std::atomic<bool>> m_storesStale = std::make_shared<std::atomic<bool>>(false);
};

// Refuses device path components the device does not take: empty ones are skipped, "." and ".." and
// names failing the file-name check are refused.
bool qvTransportDevicePathAllowed(const QString &path);
// True when `folder`, once cleaned, is `root` or lies under it (both local absolute paths).
bool qvTransportLocalPathUnder(const QString &folder, const QString &root);
