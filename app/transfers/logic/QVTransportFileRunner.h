// What the download and the upload runner share: one task's files sent in order through a feed
// (QVFileFeed) on the run's own lane, two requests at once, the next file sent on the thread whose request
// ended (up to kWindow files past the first file not booked yet); the task's status, progress, speed and time
// left kept up to date, failed files of a folder task booked for a later retry, and every change reported
// through one block. Main hears the file ends in batches, at most once a frame, and books them strictly in
// order; one timer per run (its tick: speed, time left, a stall, a request silent too long). A runner writes
// nothing to the task database: a folder's file ends, gathered in batches, and its rows go to its store
// callback (the job hands them to the queue). A runner lives from one start of its task to its end, pause or
// quit and is never restarted; what its requests answer after that is dropped.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "model/QVNasPathInfo.h"
#include "platform/Scheduler.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTaskInfo.h"

class QVFileFeed;

// How a run ended, handed to its job's one decision: the status its task ended in and what the run did.
struct QVRunEnd {
    int64_t status = 0;
    // The code that stopped it on the road to the device (0: it did not stop so), and the file it stopped at
    // (its device or local path, and its name).
    int64_t roadCode = 0;
    QString file;
    QString fileName;
    // Something stayed (a file arrived, a partial grew, the device holds more of an upload).
    bool kept = false;
    // The device answered a request of the run (a file's reply or bytes, an upload's check), as its feed
    // read the replies (QVFileFeed::answered): it serves, and a file at which the run stopped failed alone.
    // The one place this is decided; a file found whole or set aside without a request is no answer.
    bool answered = false;
    // The task's files that stand arrived: booked whole before this run, booked or found whole in it, and
    // heard arriving past the file it stopped at. None for a folder the device never served a file of.
    int64_t arrived = 0;
    // The file it stopped at got nothing: its request went silent until it was given up (at least
    // QVTransportFileRunner::kWaitedOutMs), the device sitting on it.
    bool waitedOut = false;
    // The files (their paths) whose requests ended on the road to the device in this run: cut, reset, or sat
    // on until given up; and those still out at the stop that had got nothing for as long as a request the
    // device sits on (QVTransportFileRunner::kWaitedOutMs): sat on too, their end not come yet.
    QSet<QString> failedOnRoad;
    // A request of the run waited on its own disk (a write or read that did not return for
    // QVTransportFileRunner::kDiskHeldMs): the try was the disk's, never the device's or the file's.
    bool diskHeld = false;
};

class QVTransportFileRunner : public std::enable_shared_from_this<QVTransportFileRunner> {
  public:
    using Completion = std::function<void(const QVTaskInfoPtr &)>;
    // What a folder's run has stored, in order; on main. `atEnd`: given as the runner ends (closed), before
    // its last report: it belongs with the report that stores the run's end.
    using Store = std::function<void(QVFolderStore store, bool atEnd)>;
    // What the run's job gives it besides the task: where its end goes (on main, once, after its last
    // report), and the files it is to set aside (their paths, with the code each fails with: kQVFileCutCode
    // or kQVFileSilentCode): each ends at once with that code, not sent, and the run goes on with the rest.
    struct Plan {
        std::function<void(const QVRunEnd &)> ended;
        QHash<QString, int64_t> setAside;
        // Trying the device again: one request until it answers (see QVFileFeed::probeFirst).
        bool probe = false;
        // Files (their paths) that arrived whole in an earlier run of the job, past the file it stopped at,
        // without being booked: each ends at once as arrived, not sent again.
        QSet<QString> arrived;
        // The files (their paths) at which earlier tries stopped or that the device sat on: the window does
        // not wait for them, and one of them at a time takes a place of the run while others are left to
        // send (see QVFileFeed::passOver).
        QSet<QString> passOver;
    };
    static constexpr int64_t kStartCode = -2;                    // no result to book
    static constexpr int64_t kRefusedCode = kQVRefusedNameCode;  // a device path component refused
    static constexpr int64_t kCancelCode = kQVCancelledCode;     // the request was cancelled
    // Progress reports (row updates) are at least this far apart, eight a second, which leaves room in
    // ten a second for the status changes, reported at once.
    static constexpr int64_t kReportIntervalMs = 125;
    // Tests that step through every report (the kill test counts them) set 0: each one goes out at once,
    // and main hears the files' ends as soon as it can (not once a frame).
    static void setReportIntervalMs(int64_t ms);
    // A folder's file ends are gathered this long before one transaction stores them.
    static constexpr int64_t kStoreIntervalMs = 150;
    // A file of at most this many bytes moves in one block: no progress of its own is posted.
    static constexpr int64_t kOneBlockBytes = 16 * 1024;
    // A download of at most this many bytes is fetched whole by the SDK, with no partial file to resume.
    static constexpr int64_t kWholeDownloadBytes = 1024 * 1024;
    // Files sent past the first file not booked yet at most: main may be this many files late before the
    // device waits for it. And the requests that run at once on the run's lane.
    static constexpr int kWindow = 256;
    static constexpr int kLaneWidth = 2;
    // How long a request may go without an answer or a progress report: then the device is taken for one
    // that stopped answering (kQVTimedOutCode). Counted from when it went out, which is when the lane
    // starts it (the feed sends no more than the lane runs).
    static constexpr int64_t kTimeoutMs = 60'000;
    // Tests set a shorter bound (a hang of the disk must outlast it); 0 brings kTimeoutMs back.
    static void setTimeoutMs(int64_t ms);
    // A request whose own disk write or read has not returned for this long waits for its disk, not the
    // device: it is not given up however long that lasts (its silence counts from the disk's answer), the
    // row says the disk does not answer, and the try counts against nothing.
    static constexpr int64_t kDiskHeldMs = 2000;
    // A request that ends on the road to the device after this long without an answer or a byte was waited
    // out (the link waits 20 s for a reply), not cut: see QVRunEnd::waitedOut.
    static constexpr int64_t kWaitedOutMs = 10'000;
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
    bool isClosed() const { return m_closed; }
    // A request of this run (also one under way after its stop) is held by its own disk now.
    bool diskHeld() const;
    // Once stopped: `done` on main when every request it had out has answered its cancel (a file sent
    // again meanwhile would find its partial file at work).
    void whenRequestsEnded(std::function<void()> done);
    // Once stopped: the files (their paths) that arrived whole and were not booked, those past the file it
    // stopped at and those whose replies came after the stop (all of them once whenRequestsEnded is done).
    QSet<QString> arrivedUnbooked() const;
    // The same, asked later: it holds neither the runner nor its task.
    std::function<QSet<QString>()> arrivedUnbookedLater() const;
    // Once stopped: the files (their paths) whose requests ended on the road to the device without the run
    // hearing it (already ended at the stop, or answered so after it), which QVRunEnd::failedOnRoad lacks.
    QSet<QString> failedOnRoadUnheard() const;
    const QVTaskInfoPtr &task() const { return m_task; }

  protected:
    // A runner's owner: its timers belong to main, so the last holder, when a feed's thread that was
    // sending a file, hands it to main to be destroyed there.
    template <class Runner>
    static std::shared_ptr<Runner> ownedOnMain(Runner *runner) {
        return std::shared_ptr<Runner>(runner, [](Runner *r) { destroyOnMain(r); });
    }
    static void destroyOnMain(QVTransportFileRunner *runner);
    // `storage` null: the locator's storage service; `store` null: nothing is stored.
    QVTransportFileRunner(QVTaskInfoPtr task, Completion completion, QVNasStorageServicePtr storage,
                          Store store, Plan plan);
    // Builds the file list (steps common to both directions); then the subclass starts.
    void setUp();
    // Books the previous file's result `code` and starts the next file or finishes.
    void operateNextFileWithCode(int64_t code);

  public:
    void report();

  protected:
    // The direction: sends one file on `lane` (null when refused: the result is then booked as
    // `*refusal`, -3 unless set), from any thread; cancels one (on main).
    virtual QVNasRequestInfoPtr sendFile(const QVFolderTaskFileEntry &entry, const QVNasLane &lane,
                                         QVNasTransportProgressBlock progress,
                                         QVNasCompletionBlock completion, int64_t *refusal) = 0;
    virtual void cancelRequest(const QVNasRequestInfoPtr &request) = 0;
    virtual const char *directionName() const = 0;  // for the log
    // True when a file that ended with `code` is to be sent again from zero at once (at most once each).
    virtual bool restartAfter(int64_t /*code*/, const QVFolderTaskFileEntry & /*entry*/) { return false; }
    // True when the entry's file already stands whole at its target (a run killed after the file
    // arrived and before its end was stored): it counts as done without being sent again. Any thread.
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
    // True for a file that moves in one block (no progress of its own).
    bool isOneBlock(int64_t index) const;
    // On the feed's threads: file `index` checked whole at its target or sent.
    QVNasRequestInfoPtr sendFromFeed(int64_t index, const QVNasLane &lane,
                                     QVNasTransportProgressBlock progress, QVNasCompletionBlock completion,
                                     int64_t *code);
    // On main: the feed's ends and bytes taken, and every end due booked in order.
    void heard();
    // Books one result: the next file is due, or the file goes again, or the run ended.
    void bookResult(int64_t code);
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
    Store m_store;
    Plan m_plan;  // its set-aside list read by the feed's threads, never changed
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
    // Hands the file ends gathered so far to the store.
    void storeFileEnds();
    // A folder's state at a stop or a failed end: its counters, and its file rows when none are stored yet.
    void storeFolderState();
    // The run's one timer: every second while it runs.
    plat::TimerHandle m_taskSpeedTimer;
    plat::TimerHandle m_pendingReport;  // the latest progress, due when the report interval ends
    int64_t m_lastReportMs = 0;
    int64_t m_lastMovedMs = 0;  // when bytes moved or a file ended last
    // Marks bytes moved: the task no longer waits for the device.
    void bytesMoved();
    // This run kept something (a file arrived, or a file's attempt started further than its earlier ones:
    // see noteResumePoint).
    bool m_kept = false;
    // The task's files that stand arrived (QVRunEnd::arrived), those heard past the stop aside.
    int64_t m_standing = 0;
    QVRunEnd m_end;  // the road failure's part, before the end
    // The end: the last report, then the record to the job.
    void ended();
    std::set<int64_t> m_resumeNoted;  // files whose first report of this run was looked at
    void noteResumePoint(int64_t index, int64_t bytes);
    // A request's first report: where its transfer starts (for an upload, with `held`, what the device's
    // check said it holds of the file).
    void attemptStartsAt(int64_t index, int64_t bytes, bool held);
    // Where the latest request of each file under way started, and (an upload's) what the device's check
    // said it holds of it (not a first block's report); the bytes the device is known to hold of the task
    // (the files booked or heard arriving, the checks of those under way); noteHeld writes the task's share.
    std::map<int64_t, int64_t> m_starts;
    std::map<int64_t, int64_t> m_checked;
    int64_t startOf(int64_t index) const;  // an upload's: bytes at or below it did not move (else 0)
    int64_t heldBytes() const;
    bool m_heldKnown = false;  // this run heard a check or booked a file
    void noteHeld();
    // The task's progress moves to `p` when that is further, or when it stood at the floor; true if it moved.
    bool growProgress(double p);
    // A file's request failed on the road to the device (`code`): the run stops, its task waiting for the
    // device. The try stopped at file `at` (-1: the file booked next).
    void stopForDevice(int64_t code, int64_t at = -1);
    // The current file starts: its rate counts from here.
    void fileStarts();
    bool m_haveReported = false;
    int64_t m_taskTimeCount = 0;
    int64_t m_averageSpeed = 0;
    int64_t m_startSize = 0;
    bool m_haveStartSize = false;
    int64_t m_residueTime = 0;
    int64_t m_restartedIndex = -1;  // the file sent again after restartAfter
    // Files of a killed run may have arrived unbooked up to the most sent past the first unbooked one:
    // files are checked for standing whole at their target until that many were not (on the feed's threads).
    std::atomic<int> m_wholeChecksLeft{1 + kWindow};
    std::shared_ptr<QVFileFeed> m_feed;
    // Ends heard and not booked yet (by file: code, last bytes), and what they add up to past the file
    // booked next: the files that ended for good (arrived, or failed for a cause of their own: no longer to
    // come) and the bytes of those that arrived. Changed only through put() and take(), which keep the sums.
    class HeldEnds {
      public:
        using End = std::pair<int64_t, int64_t>;
        // True when it is the file's arrival, first heard now.
        bool put(int64_t index, int64_t code, int64_t bytes, int64_t size);
        const End *find(int64_t index) const;
        void take(int64_t index);
        const std::map<int64_t, End> &all() const { return m_all; }
        int64_t settled() const { return m_settled; }
        int64_t arrivedBytes() const { return m_arrivedBytes; }
        static bool settles(int64_t code);

      private:
        void count(const End &end, int64_t size, int sign);
        std::map<int64_t, End> m_all;
        std::map<int64_t, int64_t> m_sizes;  // of the arrived ones, as counted
        int64_t m_settled = 0;
        int64_t m_arrivedBytes = 0;
    };
    HeldEnds m_ends;
    // The bytes of files under way (a file's entry goes once it is heard arriving: its size counts then).
    std::map<int64_t, int64_t> m_bytes;
    // The bytes past the file booked next: those that arrived whole and those under way.
    int64_t aheadBytes() const;
    // The files still to come (QVTaskFolderInfo::runLeft), from the first not booked less those that ended
    // past it.
    void countLeft();
    // Files past the one being tried were heard arriving: the bar and the count of files left follow them.
    void arrivedAhead();
    std::vector<int64_t> m_arrivedUnbooked;  // ends heard whole and not booked at the stop
    // Files whose request ended on the road to the device having got nothing, waited out (kWaitedOutMs).
    std::set<int64_t> m_waitedOut;
    // File ends not stored yet, and the store due for them.
    QList<QVFolderTaskFileEntry> m_unstoredFailures;
    QStringList m_unstoredArrivals;
    bool m_unstoredEnds = false;
    plat::TimerHandle m_pendingStore;
};

// Refuses device path components the device does not take: empty ones are skipped, "." and ".." and
// names failing the file-name check are refused.
bool qvTransportDevicePathAllowed(const QString &path);
// True when `folder`, once cleaned, is `root` or lies under it (both local absolute paths).
bool qvTransportLocalPathUnder(const QString &folder, const QString &root);
