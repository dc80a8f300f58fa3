// One transfer task run as a job: the queue picks a waiting task and hands main a copy of it (its item
// read, a folder's file list with it); this job carries it to its end and tells the queue every step
// (QVTransferReport), the last one with the end. Its subjobs, one after the other:
//  - the name check: does the item's name stand at the target (a local look for a download, the device
//    asked for an upload), and for a task the user restarted after a clash, the search for a free
//    "name(n)", one check per candidate (a download's from the name itself: it lands under the first free
//    one of name, name(1)..., and the task must name what lands);
//  - for a folder not scanned yet: the folder scan (its listing pages or the local walk, and the folders it
//    makes), then the scan's rows stored on the queue's lane;
//  - the run: the task's files sent in order through a feed on the workers, the next one in flight while
//    the last one is booked (QVTransportFileRunner); it ends with a record (QVRunEnd): its status, and on
//    the road to the device the code, the file it stopped at, what it moved, kept and what arrived.
// Its one result on main: success when the task finished (5), the task's code when it failed (6),
// kQVNameTakenCode when its name is taken at the target (7), cancelled when it was stopped (stop(): a pause,
// a clear, a sign-out or the program's quit). A step that fails on the road to the device (the connection
// lost, the device or the tunnel silent: qvIsTransientCode) fails nothing: the task waits for the device
// (status 4, stored so, its row naming the next try) and the job tries the step again by itself. When is
// decided in one place (failOrWait): at once after a run that kept something (a file arrived, a partial
// grew, the device holds more of an upload) or, a few times in a row, after a cut that kept nothing; else
// after a pause that grows while nothing stays, or at once on retryNow() (the session back, the user's
// Start). A file at which the tries stop again and again while the device answers (cut, reset, or silent
// until the request's time-out) is the file's fault, not the road's: after kSetAsideTries a single file's
// task fails, and a folder sets the file aside (it fails in words: kQVFileCutCode, or kQVFileSilentCode for
// one the device sat on) and goes on with the rest, however many files it set aside before, as long as the
// device served one of its files in this task; a folder none of whose files ever arrived waits instead, as
// for a road that fails everything, its row saying why. Whether the device answered in a try is the run's
// record's (QVRunEnd::answered), read where the replies are; only when it says not does the job ask the
// device one question. The files the device sat on hold none of the places the other files need. A device
// that answers nothing (refused, unreachable, silent) counts no try. The user's Start brings every file set
// aside back. The tries' facts are one record (QVTaskRetryState) that goes with the task whole while it steps
// behind. Only a final cause ends it failed. Main thread.
#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

#include "jobs/QVCompositeJob.h"
#include "platform/Scheduler.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransferFailureLines.h"
#include "transfers/logic/QVTransferQueue.h"

class QVTransportFileRunner;
struct QVRunEnd;

// What a task job knows of its tries at the files the device fails while it answers: one record, the job's
// own, handed whole to its task while the task steps behind the others of its direction to rest
// (QVTaskInfo::retryState) and taken back whole by the task's next job. A new fact is one more field here.
struct QVTaskRetryState {
    // The file the last tries stopped at (its path), how many of them the device answered, whether the last
    // one did, and whether the device sat on the file then until its request was given up.
    QString cutFile{};
    int cutTries = 0;
    bool lastTryAnswered = false;
    bool lastTrySatOn = false;
    // The files set aside (their paths), each with the code it fails with (kQVFileCutCode,
    // kQVFileSilentCode).
    QHash<QString, int64_t> setAside{};
    // The files whose request ended on the road to the device in a try the device answered (cut, reset, sat
    // on; their paths): none of them holds the others back or stops a run while the device answers.
    QSet<QString> failedBefore{};
    // The files that arrived whole without being booked, and the stopped run's (its late replies included)
    // once the task is back: none is sent again.
    QSet<QString> arrived{};
    std::shared_ptr<const std::function<QSet<QString>()>> stoppedRunArrived{};
    // The user's Start brought the files set aside back: once the run over the rest has ended, the folder's
    // failed files go again in the same job.
    bool bringBack = false;
    // Made by a Start (startedAgain()): the next job begins as any start does, at once, without a rest.
    bool fromStart = false;
    // The pauses since something last stayed, the tries at once after cuts since then, and the end of the
    // rest the task steps behind for (plat::Clock::monotonicMs()).
    int tries = 0;
    int quickTries = 0;
    int64_t restUntilMs = 0;
    bool operator==(const QVTaskRetryState &) const = default;

    // What the user's Start (or Start all, or the program started again) keeps of the record: the files that
    // arrived (the stopped run's late ones too); every file set aside comes back and the tries are counted
    // afresh. The one rule for a Start, whether a job or the queue holds the task.
    QVTaskRetryState startedAgain() const {
        return {
            .arrived = arrived, .stoppedRunArrived = stoppedRunArrived, .bringBack = true, .fromStart = true};
    }
    // Anything the task's next job would go on from.
    bool holdsAnything() const { return !(*this == QVTaskRetryState{}); }
};

class QVTransferTaskJob final : public QVCompositeJob {
    Q_OBJECT
  public:
    // The search for a free name gives up after this many candidates (the task fails with kNoFreeName).
    static constexpr int64_t kMaxRenameCount = 9999;
    // No name of the item can be placed at the target: booked as a name that cannot be a local name,
    // with its text. (A target the device could not be asked about fails with the answer's own code.)
    static constexpr int64_t kNoFreeName = kQVUnsafeLocalNameCode;

    using Reporter = std::function<void(QVTransferReport)>;
    // Stores a scanned folder's rows for the task on the queue's lane; `done(ok, item)` from the lane with
    // the folder item's archive as stored.
    using StoreScan = std::function<void(int64_t taskId, int64_t type, QVTaskFolderInfoPtr folder,
                                         std::function<void(bool ok, QByteArray item)> done)>;

    // `task`: the job's own copy (from the queue), its item read; `storage` null: the locator's. The job
    // writes nothing itself: what its run stores goes with its reports.
    QVTransferTaskJob(QVTaskInfoPtr task, QVNasStorageServicePtr storage, Reporter report,
                      StoreScan storeScan, QObject *parent = nullptr);
    ~QVTransferTaskJob() override;

    // Ends the job now with the task at `status` (3 paused, 4 waiting); its request is cancelled.
    void stop(int64_t status);
    // A task waiting for the device tries again now (nothing else: a job under way goes on).
    void retryNow();
    // The user's Start (or Start all) on the task this job holds: every file set aside comes back (a folder's
    // failed files go again once the run over the rest has ended), the tries are counted afresh, and a task
    // waiting for the device tries at once (QVTaskRetryState::startedAgain, as for a task the queue holds).
    void startAgain();
    // The job's record of its tries (tests).
    const QVTaskRetryState &retryState() const { return m_retry; }
    // Whether other tasks of the direction wait to run (main's rows): a task whose file the device fails
    // while it answers steps behind them for its pause. Unset: it never steps behind.
    void setOthersWaiting(std::function<bool()> othersWaiting) { m_othersWaiting = std::move(othersWaiting); }
    // The queue's record of the tasks' latest runs, which this job's runs join and wait behind (unset: its
    // runs wait behind none).
    void setLatestRuns(QVLatestRuns *runs) { m_latestRuns = runs; }
    bool isWaitingForDevice() const { return static_cast<bool>(m_again); }
    // Waiting for the device with a pause before the next try (not trying again at once).
    bool pausesBeforeRetry() const { return m_again && m_retryTimer.isActive(); }
    // The pauses between tries while the device stays away: growing, then the last one over and over.
    static int64_t retryPauseMs(int tries);
    // A run cut by the device after it answered, with nothing kept, goes again at once this many times in
    // a row; then the growing pause.
    static constexpr int kQuickRetries = 2;
    // A file at which this many tries in a row stopped while the device answered (the first, the
    // kQuickRetries at once, then three after a pause: some 10 s plus the requests' own waits) is set aside:
    // it fails with kQVFileCutCode (kQVFileSilentCode when the device sat on it) and a folder goes on with
    // the rest.
    static constexpr int kSetAsideTries = kQVFileCutTries;
    static_assert(kSetAsideTries == 1 + kQuickRetries + 3);
    // How long the question that tells whether the device answers (after a try in which nothing did) waits
    // for its answer.
    static constexpr int64_t kProbeTimeoutMs = 15'000;
    // How long a new run waits at most for the stopped one's cancelled requests to answer.
    static constexpr int64_t kDrainWaitMs = 5000;
    // How often the job looks whether the run it waits for is still out (one whose end did not reach it
    // ends its step then): a request's time-out.
    static constexpr int64_t kRunCheckMs = 60'000;

    int64_t taskId() const { return m_taskId; }
    int64_t type() const { return m_type; }
    // The task as this job has it (its status, progress...).
    const QVTaskInfoPtr &task() const { return m_task; }

    // "name(n)" for a folder or a name without an extension; "stem(n).ext" otherwise; cut to 255 bytes as
    // qvsafe::numberedName says.
    static QString renamedName(const QString &name, bool isFolder, int64_t count);

  protected:
    void doStart() override;
    void doKill() override;

  private:
    QVNasStorageService &storage();
    int64_t bucket() const;
    QString targetFor(const QString &name) const;
    // Asks the device whether `path` exists in the task's space: `then(code)` (0 taken, above 0 free,
    // below 0 the device could not be asked), waiting `timeoutMs` at most (0: a transfer request's time-out).
    void askExists(const QString &path, Then then, int64_t timeoutMs = 0);
    // Looks at the local `paths` in order on a worker; `then` hears the index of the first one not there
    // (paths.size(): all are there; below 0: the look ended without an answer).
    void firstFreeLocal(const QStringList &paths, Then then);
    // A look at the local disk (`job`, on a worker) as a step: one that has not answered for
    // QVTransportFileRunner::kDiskHeldMs is the disk's wait, which the row says until it answers.
    void stepOnDisk(QVJob *job, Then then);

    void check();
    // A download's folder looked at on a worker before its run: its disk taken when not known, and the run
    // refused ("the disk is no longer there") when the folder is now on another disk (its own away, the
    // mount point left as an empty folder or another disk mounted there); then `then`. A folder that does
    // not answer is left to the run, which names its fault.
    void onItsDisk(std::function<void()> then);
    // What doStart does once the folder's disk is known to be the task's.
    void begin();
    // A download of a folder whose name is taken at the target: when that folder holds partial downloads
    // no task knows of (its queue was lost), the download goes on in it, each partial resumed where it is
    // the same device file's; a folder of the user's own ends the task on the name, as any taken name.
    void joinLostPartials(const QString &path);
    void searchName(int64_t count);
    void renamed(const QString &name);
    void transfer();
    void scan(const QVTaskFolderInfoPtr &folder);
    void run();
    // Runs again once the requests `previous` (a stopped run) had out have answered their cancels, or after
    // kDrainWaitMs at most.
    void runAfter(const std::shared_ptr<QVTransportFileRunner> &previous);
    // The run stopped on the road to the device: the file's own failure (set aside after kSetAsideTries) or
    // the road's (the task waits for the device). The run's record says whether the device answered in it;
    // only when it says not, and the request reached the device, is the device asked (one question).
    void ranIntoRoad(const QVRunEnd &e);
    // Counts the try against its file when the device answered in it (`answered`), sets the file aside (a
    // single file's task fails) after kSetAsideTries, else waits for the device.
    void judgeTry(const QVRunEnd &e, bool answered);
    void runnerReport(const QVTaskInfoPtr &task);
    // What the run stores: at once with a report while it runs, with the report of its end once it ended.
    void runnerStore(QVFolderStore store, bool atEnd);
    // Tells the queue the task's values; `store` what of them to store. The run's stores not sent yet go
    // with it.
    void send(QVTransferReport::Store store, bool ended = false, bool movesOn = false);
    // The end: the task at `status` (its error code set before), stored, told, and the result.
    void end(int64_t status);
    void fail(int64_t code);
    // What a failed step did before it failed: the device answered (a cut), something stayed.
    struct Outcome {
        bool moved = false;
        bool kept = false;
        // The device answered a try that stopped at a file: a pause lets the direction's other tasks go.
        bool stepsBehind = false;
        // The file it stopped at was waited out (QVRunEnd::waitedOut): the next try comes after a pause.
        bool waitedOut = false;
        // What the row names while the task waits: a folder's file the tries stopped at (by its path in the
        // folder), and whether the device fails every file of it.
        QString file{};
        bool everyFileFails = false;
    };
    // `code` failed the step under way: a transient cause waits for the device and runs `again` (at once
    // or after the pause, as `outcome` decides), a final one fails the task.
    void failOrWait(int64_t code, std::function<void()> again, Outcome outcome);
    void failOrWait(int64_t code, std::function<void()> again);
    void waitForDevice(int64_t code, std::function<void()> again, Outcome outcome);
    // Waits `pause` (0: at the next turn of main) for the device, then runs `again`; the row names `file`.
    void rest(int64_t pause, std::function<void()> again, const QString &file = {},
              bool everyFileFails = false);
    // What the terminal's line of this task names: its item, and `file` of a folder (its path in it).
    QVTransferFailureLines::Subject lineSubject(const QString &file) const;
    // The task's wait for the device for `pause`: its next try's time, the file named.
    static QVTaskWait deviceWait(int64_t pause, const QString &file, bool everyFileFails);
    // Hands the tries' record to the task whole (its next job takes it back after `pause`).
    void handRetryToTask(int64_t pause);
    // Ends the job waiting while the task rests `pause`: the direction runs the tasks behind it meanwhile,
    // and the task's next job goes on from this one's count (QVTaskRetryState).
    void stepBehind(int64_t pause, const QString &file, bool everyFileFails);
    // A job of a task that stepped behind: the count taken up, the rest's remainder waited, then the run.
    void resumeAfterStepBehind(const std::shared_ptr<const QVTaskRetryState> &state);
    // The code a failed task's result carries.
    int64_t failureCode() const;
    void announceFolderUpload();

    QVTaskInfoPtr m_task;
    const int64_t m_taskId;
    const int64_t m_type;
    QVNasStorageServicePtr m_storage;
    Reporter m_report;
    StoreScan m_storeScan;
    QList<QVFolderStore> m_stores;  // the run's, not sent yet
    std::shared_ptr<QVTransportFileRunner> m_runner;
    int64_t m_stopStatus = QVTransportTaskStatusWait;
    bool m_endSent = false;
    bool m_stepsBehind = false;  // the end's report steps behind
    std::function<bool()> m_othersWaiting;
    QVLatestRuns *m_latestRuns = nullptr;
    // Waiting for the device: the step to run again and its timer.
    std::function<void()> m_again;
    plat::TimerHandle m_retryTimer;
    plat::TimerHandle m_drainWait;  // runAfter()
    plat::TimerHandle m_runCheck;   // run(): the bound on a run out
    plat::TimerHandle m_diskLook;   // stepOnDisk()
    std::function<void()> m_drainGo;
    QVTaskRetryState m_retry;
    uint64_t m_waits = 0;  // waits begun and ended, so that a try queued for one wait is not another's
};
