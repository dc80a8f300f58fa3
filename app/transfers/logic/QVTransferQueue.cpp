#include "transfers/logic/QVTransferQueue.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "transfers/logic/QVFolderDisk.h"
#include "transfers/logic/QVLeftFileRetry.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportFileRunner.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

constexpr int64_t kTypes[] = {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload};

int slot(int64_t type) {
    return type == QVTransportTaskTypeUpload ? 0 : 1;
}
bool isDirection(int64_t type) {
    return type == QVTransportTaskTypeUpload || type == QVTransportTaskTypeDownload;
}

// Requests of many files are made into tasks in slices, on a few workers taking the slices in order while
// the lane stores those made: slices of at most kMaxFilesPerSlice (the lane's first one is soon ready),
// at least kFilesPerSlice (a slice worth a worker), and at most kMakers workers for one request.
constexpr qsizetype kFilesPerSlice = 250;
constexpr qsizetype kMaxFilesPerSlice = 1000;
constexpr qsizetype kMakers = 4;
// Requests of at least this many files let go of what they held on a worker, not on the lane.
constexpr qsizetype kReleaseAsideFiles = 1024;

}  // namespace

struct QVTransferQueue::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(QVTaskDBMannager &d) : db(d), lane(d.lane()) {}
    static std::shared_ptr<Impl> make(QVTaskDBMannager &d) {
        auto impl = std::make_shared<Impl>(d);
        // The retry asks the queue through its weak reference: a try under way keeps only itself.
        const std::weak_ptr<Impl> weak = impl;
        impl->left = std::make_shared<QVLeftFileRetry>(
            d, QVLeftFileRetry::Queue{
                   [weak](const QVTaskInfoPtr &t) {
                       const auto self = weak.lock();
                       return self ? self->summaryOf(t) : nullptr;
                   },
                   [weak]() -> std::optional<QList<QVTaskInfoPtr>> {
                       const auto self = weak.lock();
                       if (!self || !self->loaded) return std::nullopt;
                       return self->lists[slot(QVTransportTaskTypeDownload)]->transportDatas();
                   },
                   [weak](int64_t taskId, std::function<void()> then) {
                       plat::MainQueue::post([weak, taskId, then = std::move(then)]() mutable {
                           const auto self = weak.lock();
                           const auto run = self ? self->latestRuns.of(taskId) : nullptr;
                           if (run)
                               run->whenRequestsEnded(std::move(then));
                           else
                               then();
                       });
                   }});
        return impl;
    }

    QVTaskDBMannager &db;
    plat::SerialQueue &lane;
    std::shared_ptr<QVLeftFileRetry> left;  // what deletes could not remove
    QVLatestRuns latestRuns;                // main's only

    // ---- lane only ----
    bool loaded = false;
    QString account;  // the code whose lists are loaded
    bool picking = false;
    Sink sink;
    QVTransportInfoPtr lists[2];
    // The task each direction runs (0: none), until its run reported its end; what follows that end.
    struct Claim {
        int64_t taskId = 0;
        bool startAfter = false;
        bool clearAfter = false;
    };
    Claim claims[2];
    int64_t behindOrder = 0;                        // the last task's QVTaskInfo::steppedBehind
    QSet<int64_t> lent;                             // tasks whose item a run holds
    QHash<int64_t, QVTaskFolderInfoPtr> summaries;  // folder tasks: what their rows show
    bool needKeys[2] = {false, false};              // loaded tasks whose request keys are unknown
    bool keying[2] = {false, false};                // their keys being worked out on the workers
    // Changes not handed to main yet; an update of a task already pending replaces it.
    QList<QVTransferChange> pending;
    QHash<int64_t, qsizetype> pendingUpdate;
    bool flushPosted = false;

    // Requests in the order given: each is stored once its tasks are made, after those before it.
    struct Request {
        int64_t type = 0;
        QVTransportInfoPtr list;                 // the list it was asked for (null: none loaded)
        std::shared_ptr<QVSqliteDatabase> file;  // the file open when it was asked
        QList<QVFileInfoPtr> files;
        QVFileInfoPtr target;
        int64_t privateUserId = 0;
        std::function<void(Enqueued)> done;
        // A download's: the disk its folder is on now, as the user chose it (QVFolderDisk), looked at on a
        // worker from the moment it is asked; its tasks are stored with it, so a run never takes another.
        // A disk that does not answer the look within kDiskLookMs is given up on: the tasks are stored
        // without it and take it at their first run (where a hang is told as the disk's). Whoever moves
        // `diskLook` from Looking first decides; `disk` is written only by the worker that won, before
        // Told, and read on the lane after.
        enum DiskLook : int { Told, Looking, Writing, GivenUp };
        QString disk;
        std::atomic<int> diskLook{Told};
        bool diskKnown() const {
            const int state = diskLook.load(std::memory_order_acquire);
            return state == Told || state == GivenUp;
        }
        // Each slice's tasks, and beside each task the row main's list will take (made off the lane too:
        // the lane only gives it the id the file gave the task). A slice is made once, by a worker or by
        // the lane when it needs one no worker has begun: the lane never waits for work not under way.
        // The workers take the slices in order (nextSlice).
        std::atomic<size_t> nextSlice{0};
        struct Slice {
            std::atomic<int> state{0};  // 0 not begun, 1 being made, 2 made
            QList<QVTaskInfoPtr> tasks, rows;
            std::mutex mu;
            std::condition_variable made;
        };
        std::vector<std::unique_ptr<Slice>> slices;
    };
    std::deque<std::shared_ptr<Request>> requests;

    QVTaskInfoPtr find(int64_t type, int64_t id) const {
        if (!isDirection(type) || !lists[slot(type)]) return nullptr;
        return lists[slot(type)]->unfinishedTask(id);
    }

    // ---- rows for main ----
    QVTaskFolderInfoPtr summaryOf(const QVTaskInfoPtr &t) {
        if (t->taskFileType != QVTransportTaskFileTypeFolder) return nullptr;
        if (!lent.contains(t->task_id))
            if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem())) {
                summaries.insert(t->task_id, folder->summary());
                return summaries.value(t->task_id);
            }
        if (auto it = summaries.constFind(t->task_id); it != summaries.cend()) return *it;
        // Read once from the stored item, without its file rows, and the failed rows counted.
        auto folder = plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskFolderInfo>(t->serializationData);
        if (!folder) folder = std::make_shared<QVTaskFolderInfo>();
        folder->taskId = t->task_id;
        folder->failedCount = folder->isInsertDatabase ? db.countFolderErrors(t->task_id) : 0;
        if (folder->failedCount > 0) folder->commonErrorCode = db.commonFolderErrorCode(t->task_id);
        if (folder->failedCount > 0)
            for (const QString &path : db.firstFolderErrorPaths(t->task_id, QVTaskFolderInfo::kNamedFailures))
                folder->firstFailed.append(folder->pathInFolder(path, path.section(QLatin1Char('/'), -1)));
        summaries.insert(t->task_id, folder);
        return folder;
    }
    QVTaskInfoPtr rowOf(const QVTaskInfoPtr &t) {
        QVTaskInfoPtr row = t->rowCopy();
        if (const QVTaskFolderInfoPtr s = summaryOf(t)) row->setTaskOperateInfo(s->summary());
        return row;
    }

    // `row`: the row for main when one was made already (a new task's), else one is made here.
    void note(QVTransferChange::Kind kind, int64_t type, const QVTaskInfoPtr &t,
              QVTaskInfoPtr row = nullptr) {
        if (!row && kind != QVTransferChange::Removed) row = rowOf(t);
        QVTransferChange c{kind, type, t->task_id, std::move(row)};
        if (kind == QVTransferChange::Updated) {
            if (auto it = pendingUpdate.constFind(c.taskId); it != pendingUpdate.cend()) {
                pending[*it] = std::move(c);
                return;
            }
            pendingUpdate.insert(c.taskId, pending.size());
        } else {
            pendingUpdate.remove(c.taskId);
        }
        pending.append(std::move(c));
        if (flushPosted) return;
        flushPosted = true;
        lane.post([self = shared_from_this()] { self->flush(); });
    }
    void flush() {
        flushPosted = false;
        if (pending.isEmpty()) return;
        auto snap = std::make_shared<QVTransferSnapshot>();
        snap->changes = std::exchange(pending, {});
        pendingUpdate.clear();
        for (const QVTransferChange &c : std::as_const(snap->changes)) {
            if (!isDirection(c.type) || c.kind == QVTransferChange::Updated) continue;
            qsizetype *count = c.kind == QVTransferChange::Added ? snap->added : snap->leaving;
            ++count[slot(c.type)];
        }
        if (sink.changed) sink.changed(std::move(snap));
    }
    void publishReset() {
        pending.clear();
        pendingUpdate.clear();
        auto snap = std::make_shared<QVTransferSnapshot>();
        snap->reset = true;
        snap->loaded = loaded;
        if (loaded) snap->keptAside = db.takeKeptAside();
        if (loaded) snap->openFault = db.takeOpenFaultNotice();
        if (loaded)
            for (int64_t type : kTypes) {
                const int i = slot(type);
                snap->unfinished[i].reserve(lists[i]->transportDatas().size());
                for (const QVTaskInfoPtr &t : lists[i]->transportDatas())
                    snap->unfinished[i].append(rowOf(t));
                snap->finished[i].reserve(lists[i]->successDatas().size());
                for (const QVTaskInfoPtr &t : lists[i]->successDatas()) snap->finished[i].append(rowOf(t));
            }
        if (sink.changed) sink.changed(std::move(snap));
    }

    // ---- set-up ----
    void load(const QString &code, Sink s) {
        dropLists();
        account = code;
        db.useAccount(code);
        for (int64_t type : kTypes) {
            const int i = slot(type);
            auto list = std::make_shared<QVTransportInfo>(&db);
            list->setOwnerLane(&lane);
            list->getTransportDatas(type);
            // A task stored while it moved data or was being checked (the program ended without a quit)
            // waits again with its progress, so the next pick resumes it.
            for (const QVTaskInfoPtr &t : list->transportDatas())
                if (t->taskStatus == QVTransportTaskStatusTransport ||
                    t->taskStatus == QVTransportTaskStatusPrepare) {
                    t->taskStatus = QVTransportTaskStatusWait;
                    t->resumesWithoutCheck = true;
                    list->updateTaskStatusToDatabase(t);
                }
            // The program started again: a task that goes on by itself brings back what an earlier run set
            // aside, as a Start does (the tries' record lived in memory).
            for (const QVTaskInfoPtr &t : list->transportDatas())
                if (t->taskStatus == QVTransportTaskStatusWait) broughtBack(*t);
            needKeys[i] = !list->transportDatas().isEmpty();
            lists[i] = std::move(list);
        }
        sink = std::move(s);
        loaded = true;
        publishReset();
        left->retry();  // what a delete left when the program last ran
    }
    void dropLists() {
        loaded = false;
        for (int64_t type : kTypes) {
            const int i = slot(type);
            lists[i].reset();
            claims[i] = {};
            needKeys[i] = keying[i] = false;
        }
        lent.clear();
        summaries.clear();
        pending.clear();
        pendingUpdate.clear();
    }
    void quit() {
        if (loaded)
            for (int64_t type : kTypes) {
                const QVTransportInfoPtr &list = lists[slot(type)];
                // A check or scan that never reported its end: the task waits for the next start.
                for (const QVTaskInfoPtr &t : list->transportDatas())
                    if (t->taskStatus == QVTransportTaskStatusPrepare) {
                        t->taskStatus = QVTransportTaskStatusWait;
                        list->updateTaskToDatabase(t);
                    }
            }
        dropLists();
        sink = {};
    }

    // ---- picking ----
    void pick(int64_t type) {
        if (!loaded || !picking || !isDirection(type)) return;
        const int i = slot(type);
        if (claims[i].taskId != 0) return;
        const QVTransportInfoPtr &list = lists[i];
        // The first waiting task that did not step behind, else the one that stepped behind first.
        QVTaskInfoPtr next;
        for (const QVTaskInfoPtr &w : list->transportDatas()) {
            if (w->taskStatus != QVTransportTaskStatusWait) continue;
            if (w->steppedBehind == 0) {
                next = w;
                break;
            }
            if (!next || w->steppedBehind < next->steppedBehind) next = w;
        }
        if (const QVTaskInfoPtr &t = next) {
            t->steppedBehind = 0;
            claims[i] = {t->task_id};
            // The tasks whose rest is over wait behind this one now.
            for (const QVTaskInfoPtr &w : list->transportDatas())
                if (w != t && w->taskWait.kind == QVTaskWait::Kind::Turn) {
                    w->taskWait = QVTaskWait::turn(nameUnderWay(type));
                    note(QVTransferChange::Updated, type, w);
                }
            const bool resumes = t->taskProgress > 0 || std::exchange(t->resumesWithoutCheck, false);
            t->taskStatus = QVTransportTaskStatusPrepare;
            // The run's own copy, its item read here (a folder's file rows from the file); a folder's item
            // goes with the run, the list keeps its summary until the run hands it back.
            QVNasFileInfoPtr item = t->getTaskOperateInfo(db);
            if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item)) {
                folder->taskId = t->task_id;
                summaries.insert(t->task_id, folder->summary());
                lent.insert(t->task_id);
                t->setTaskOperateInfo(summaries.value(t->task_id)->summary());
            }
            QVTaskInfoPtr ticket = t->rowCopy();
            ticket->setTaskOperateInfo(item);
            ticket->resumesWithoutCheck = resumes;
            note(QVTransferChange::Updated, type, t);
            flush();
            if (sink.run) sink.run(ticket);
            return;
        }
    }
    void judge() {
        for (int64_t type : kTypes) pick(type);
    }
    // The name of the task under way in the direction (empty: none).
    QString nameUnderWay(int64_t type) const {
        const QVTaskInfoPtr t = find(type, claims[slot(type)].taskId);
        const QVNasFileInfoPtr item = t ? t->heldItem() : nullptr;
        return item ? item->name : QString();
    }
    // A task waiting for the device outside a job (it stepped behind, or its job was stopped with it waiting)
    // whose rest is over or that the user started again: it waits for its turn behind the task under way.
    void waitsItsTurn(int64_t type, QVTaskInfo &t) {
        if (t.taskStatus != QVTransportTaskStatusWait || t.taskWait.kind != QVTaskWait::Kind::Device) return;
        t.taskWait = QVTaskWait::turn(nameUnderWay(type));
    }
    void restOver(int64_t type, int64_t id) {
        if (!loaded) return;
        const QVTaskInfoPtr t = find(type, id);
        if (!t || t->steppedBehind == 0 || claims[slot(type)].taskId == id) return;
        waitsItsTurn(type, *t);
        note(QVTransferChange::Updated, type, t);
        flush();
    }
    // The run of `taskId` ended: the direction is free, and what was asked meanwhile follows.
    void release(int64_t type, int64_t taskId, bool movesOn) {
        Claim &c = claims[slot(type)];
        if (c.taskId != taskId) return;
        const Claim was = std::exchange(c, {});
        if (was.clearAfter) clearNow(type, taskId);
        if (movesOn || was.startAfter) pick(type);
    }

    // ---- runs ----
    void report(QVTransferReport r) {
        if (!loaded || !r.task) return;
        const int64_t type = r.task->taskType, id = r.task->task_id;
        const QVTaskInfoPtr t = find(type, id);
        if (!t) {  // cleared (or finished) meanwhile: its end frees the direction all the same
            if (r.ended) release(type, id, r.movesOn);
            return;
        }
        const auto file = r.stores.isEmpty() ? nullptr : db.db();
        const auto storeRuns = [&] {
            for (const QVFolderStore &s : std::as_const(r.stores))
                if (!QVTaskDBMannager::storeFolder(*file, s)) {
                    QVT_LOG_ERROR(QStringLiteral("file rows of task %1 not stored").arg(id));
                    return false;
                }
            return true;
        };
        if (r.storesOnly) {
            if (file) file->inTransaction(storeRuns);
            return;
        }
        const QVTransportInfoPtr &list = lists[slot(type)];
        t->takeValuesFrom(*r.task);
        if (r.ended) {
            lent.remove(id);
            if (r.item) t->setTaskOperateInfo(r.item);
            if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(r.item))
                summaries.insert(id, folder->summary());
        } else if (lent.contains(id)) {
            // The run's counts for the row; the list keeps a summary while the run holds the item.
            if (auto s = std::dynamic_pointer_cast<QVTaskFolderInfo>(r.task->heldItem())) {
                summaries.insert(id, s);
                t->setTaskOperateInfo(s->summary());
            }
        }
        // A folder is finished only with every file of it arrived (as its job decides): a finished row leaves
        // the work for good.
        if (t->taskStatus == QVTransportTaskStatusFinish)
            if (const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem());
                folder && !folder->wholeArrived()) {
                QVT_LOG_ERROR(
                    QStringLiteral("task %1 reported finished with files of its folder not arrived").arg(id));
                t->taskStatus = QVTransportTaskStatusFail;
            }
        // The run's stores, then its row, in one transaction: a row never says more than its file rows.
        const auto store = [&] {
            if (file && !storeRuns()) return false;
            switch (r.store) {
                case QVTransferReport::Store::None:
                    break;
                case QVTransferReport::Store::Status:
                    list->updateTaskStatusToDatabase(t);
                    break;
                case QVTransferReport::Store::Whole:
                    list->updateTaskToDatabase(t);
                    break;
            }
            return true;
        };
        if (file)
            file->inTransaction(store);
        else if (r.stores.isEmpty())
            store();
        if (t->taskStatus == QVTransportTaskStatusFinish) {
            // A finished folder keeps what its row needs (its counts), not every file's entry of its scan:
            // it may stay listed for long, and a folder of 100,000 photos held some 100 MiB.
            if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem()); folder)
                t->setTaskOperateInfo(folder->summary());
            list->moveTaskToFinished(t);
            note(QVTransferChange::Finished, type, t);
        } else {
            note(QVTransferChange::Updated, type, t);
        }
        if (r.ended && r.stepsBehind) t->steppedBehind = ++behindOrder;
        if (r.ended) release(type, id, r.movesOn);
    }
    void notStarted(int64_t type, int64_t id) {
        if (!loaded) return;
        if (const QVTaskInfoPtr t = find(type, id)) {
            if (lent.contains(id)) {
                lent.remove(id);
                t->resetTaskOperateInfo();  // read again from the file when picked again
            }
            if (t->taskStatus == QVTransportTaskStatusPrepare) t->taskStatus = QVTransportTaskStatusWait;
            note(QVTransferChange::Updated, type, t);
        }
        Claim &c = claims[slot(type)];
        if (c.taskId == id) c = {};  // nothing starts now: the next start picks it again
    }
    void storeScan(int64_t type, int64_t id, const QVTaskFolderInfoPtr &folder,
                   const std::function<void(bool, QByteArray)> &done, std::shared_ptr<QByteArray> item) {
        // The run waits for this answer: its folder's entries are read here meanwhile.
        folder->taskId = id;
        const QList<QVFolderFileRow> rows = QVFolderFileRow::of(folder->rowsToStore());
        if (!rows.isEmpty()) folder->isInsertDatabase = true;
        *item = plat::KeyedArchiver::archivedDataWithRootObject(*folder);
        const auto file = db.db();
        const bool ok = file && QVTaskDBMannager::storeFolderScan(
                                    *file, id, rows, QVFolderFileRow::of(folder->errorFileInfos), *item);
        if (!ok) QVT_LOG_ERROR(QStringLiteral("folder scan of task %1 not stored").arg(id));
        if (loaded)
            if (const QVTaskInfoPtr t = find(type, id)) {
                t->serializationData = *item;
                summaries.insert(id, folder->summary());
                t->setTaskOperateInfo(summaries.value(id)->summary());
                note(QVTransferChange::Updated, type, t);
            }
        done(ok, *item);
    }

    // ---- commands ----
    // The user's Start: tried at once, its tries counted afresh; every file its jobs set aside comes back
    // (its next job sends the folder's failed files again once the rest has gone), however it was stopped.
    static void broughtBack(QVTaskInfo &t) {
        t.retryState = std::make_shared<const QVTaskRetryState>(
            (t.retryState ? *t.retryState : QVTaskRetryState{}).startedAgain());
        t.steppedBehind = 0;
    }
    void startOne(int64_t type, int64_t id) {
        if (!loaded) return;
        if (const QVTaskInfoPtr t = find(type, id)) {
            if (t->taskStatus == QVTransportTaskStatusTransport ||
                t->taskStatus == QVTransportTaskStatusPrepare)
                return;  // already under way
            if (t->taskStatus == QVTransportTaskStatusSameName) t->isHaveRenameTask = true;
            t->taskStatus = QVTransportTaskStatusWait;
            broughtBack(*t);
            waitsItsTurn(type, *t);
            lists[slot(type)]->updateTaskToDatabase(t);
            note(QVTransferChange::Updated, type, t);
        }
        pick(type);
    }
    void startAll(int64_t type) {
        if (!loaded || !isDirection(type)) return;
        const QVTransportInfoPtr &list = lists[slot(type)];
        for (const QVTaskInfoPtr &t : list->transportDatas()) {
            // A task under way keeps its state: restarting it would start it twice.
            if (t->taskStatus == QVTransportTaskStatusTransport ||
                t->taskStatus == QVTransportTaskStatusPrepare)
                continue;
            if (t->taskStatus == QVTransportTaskStatusSameName) t->isHaveRenameTask = true;
            // A task waiting for its turn that never stopped stays as it is.
            if (t->taskStatus == QVTransportTaskStatusWait && !t->retryState && !t->isHaveRenameTask)
                continue;
            // Every other one brings back what was set aside; one that stepped behind between its tries (or
            // was stopped with its record) comes back at once.
            broughtBack(*t);
            waitsItsTurn(type, *t);
            if (t->taskStatus == QVTransportTaskStatusWait && !t->isHaveRenameTask) {
                note(QVTransferChange::Updated, type, t);
                continue;
            }
            t->taskStatus = QVTransportTaskStatusWait;
            note(QVTransferChange::Updated, type, t);
        }
        list->batchUpdateTaskToStatus(QVTransportTaskStatusWait, false);
        pick(type);
    }
    void pauseOne(int64_t type, int64_t id) {
        if (!loaded) return;
        const QVTaskInfoPtr t = find(type, id);
        if (!t) return;
        t->taskStatus = QVTransportTaskStatusPause;
        lists[slot(type)]->updateTaskStatusToDatabase(t);
        note(QVTransferChange::Updated, type, t);
        Claim &c = claims[slot(type)];
        if (c.taskId == id) {
            // Its run was handed to main before the pause reached it: stopped there, then the next.
            c.startAfter = true;
            if (sink.stop) sink.stop(id, QVTransportTaskStatusPause);
            return;
        }
        pick(type);
    }
    void pauseAll(int64_t type) {
        if (!loaded || !isDirection(type)) return;
        const QVTransportInfoPtr &list = lists[slot(type)];
        for (const QVTaskInfoPtr &t : list->transportDatas())
            if (t->taskStatus != QVTransportTaskStatusSameName &&
                t->taskStatus != QVTransportTaskStatusPause) {
                t->taskStatus = QVTransportTaskStatusPause;
                note(QVTransferChange::Updated, type, t);
            }
        list->batchUpdateTaskToStatus(QVTransportTaskStatusPause, false);
        Claim &c = claims[slot(type)];
        if (c.taskId != 0) {
            c.startAfter = false;
            if (sink.stop) sink.stop(c.taskId, QVTransportTaskStatusPause);
        }
    }
    void clearNow(int64_t type, int64_t id) {
        const QVTaskInfoPtr t = find(type, id);
        if (!t) return;
        left->removeSideFiles(t);
        lists[slot(type)]->deleteTaskToDatabase(t);
        lent.remove(id);
        summaries.remove(id);
        note(QVTransferChange::Removed, type, t);
    }
    void clearOne(int64_t type, int64_t id) {
        if (!loaded) return;
        Claim &c = claims[slot(type)];
        if (c.taskId == id) {
            // Its run was handed to main before the clear reached it: stopped there, then removed.
            c.clearAfter = c.startAfter = true;
            if (sink.stop) sink.stop(id, QVTransportTaskStatusWait);
            return;
        }
        clearNow(type, id);
        pick(type);
    }
    void clearAll(int64_t type) {
        if (!loaded || !isDirection(type)) return;
        const int i = slot(type);
        if (claims[i].taskId != 0) {
            claims[i].startAfter = false;
            if (sink.stop) sink.stop(claims[i].taskId, QVTransportTaskStatusWait);
        }
        for (const QVTaskInfoPtr &t : lists[i]->transportDatas()) left->removeSideFiles(t);
        QList<QVTaskInfoPtr> removed;
        lists[i]->clearTaskListToDatabase(QVTransportTaskStatusTransport, &removed);
        for (const QVTaskInfoPtr &t : removed) {
            lent.remove(t->task_id);
            summaries.remove(t->task_id);
            note(QVTransferChange::Removed, type, t);
        }
    }
    void clearFinished(int64_t type, int64_t id) {
        if (!loaded || !isDirection(type)) return;
        const QVTransportInfoPtr &list = lists[slot(type)];
        if (const QVTaskInfoPtr t = list->finishedTask(id)) {
            list->deleteTaskToDatabase(t);
            summaries.remove(id);
            note(QVTransferChange::Removed, type, t);
        }
    }
    void clearAllFinished() {
        if (!loaded) return;
        for (int64_t type : kTypes) {
            QList<QVTaskInfoPtr> removed;
            if (!lists[slot(type)]->clearTaskListToDatabase(QVTransportTaskStatusFinish, &removed))
                QVT_LOG_ERROR(QStringLiteral("clear %1 success records failed")
                                  .arg(type == QVTransportTaskTypeUpload ? "upload" : "download"));
            for (const QVTaskInfoPtr &t : removed) {
                summaries.remove(t->task_id);
                note(QVTransferChange::Removed, type, t);
            }
        }
    }
    void failedFiles(int64_t type, int64_t id,
                     const std::function<void(QList<QVFolderTaskFileEntry>)> &done) {
        QList<QVFolderTaskFileEntry> entries;
        QVTaskInfoPtr t = loaded ? find(type, id) : nullptr;
        if (!t && loaded && isDirection(type)) t = lists[slot(type)]->finishedTask(id);
        if (t && t->taskFileType == QVTransportTaskFileTypeFolder) {
            if (lent.contains(id)) {
                // The run holds the item: the failures as stored.
                entries = db.selectFolderErrorFileInfoList(id).value_or(QList<QVFolderTaskFileEntry>{});
            } else if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->getTaskOperateInfo(db))) {
                entries = folder->errorFileInfos;
            }
        }
        // Copies for main: the entries stay the list's own.
        for (QVFolderTaskFileEntry &e : entries) {
            if (e.fileInfo) e.fileInfo = std::make_shared<QVFileInfo>(*e.fileInfo);
            if (e.toPathInfo) e.toPathInfo = std::make_shared<QVNasPathInfo>(*e.toPathInfo);
        }
        done(std::move(entries));
    }
    void removeFailedFile(int64_t type, int64_t id, const QString &cacheName,
                          const std::function<void(bool)> &done) {
        const QVTaskInfoPtr t = loaded ? find(type, id) : nullptr;
        if (!t || lent.contains(id) || !transferlist::removeFailedFile(*t, cacheName, db)) {
            done(false);
            return;
        }
        if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem()))
            summaries.insert(id, folder->summary());
        note(QVTransferChange::Updated, type, t);
        done(true);
    }

    // ---- requests ----
    void request(std::shared_ptr<Request> req) {
        // The account's file could not be opened at the load: tried again (its rights may be back), and
        // its lists read when it opens now.
        if (loaded && !db.db() && requests.empty() && !account.isEmpty()) {
            db.useAccount(account);
            if (db.db()) load(account, std::move(sink));
        }
        const int i = slot(req->type);
        req->list = loaded ? lists[i] : nullptr;
        req->file = db.db();
        requests.push_back(req);
        const qsizetype n = req->files.size();
        if (!req->list || n == 0) {
            tryStore();
            return;
        }
        const qsizetype slices = std::max({qsizetype(1), (n + kMaxFilesPerSlice - 1) / kMaxFilesPerSlice,
                                           std::min(n / kFilesPerSlice, kMakers)});
        req->slices.reserve(static_cast<size_t>(slices));
        for (qsizetype k = 0; k < slices; ++k) req->slices.push_back(std::make_unique<Request::Slice>());
        if (needKeys[i] && !keying[i]) keyLoaded(req->type);
        for (qsizetype w = 0; w < std::min(slices, kMakers); ++w)
            plat::WorkPool::global().async([req] {
                for (size_t k; (k = req->nextSlice.fetch_add(1)) < req->slices.size();) makeSlice(*req, k);
            });
        tryStore();
    }
    // Makes slice `k` of `req` unless it is begun already; true when this call made it.
    static bool makeSlice(Request &req, size_t k) {
        Request::Slice &slice = *req.slices[k];
        int notBegun = 0;
        if (!slice.state.compare_exchange_strong(notBegun, 1)) return false;
        const qsizetype n = req.files.size(), parts = static_cast<qsizetype>(req.slices.size());
        const qsizetype from = n * static_cast<qsizetype>(k) / parts;
        const qsizetype to = n * static_cast<qsizetype>(k + 1) / parts;
        if (k == 0)  // once for the request's tasks
            QVTaskInfo::startTargetAccess(req.type, req.target ? req.target->path : QString());
        QList<QVTaskInfoPtr> tasks = QVOperateTransportManage::makeTasks(
            req.files.mid(from, to - from), req.target, static_cast<QVTransferDirection>(req.type),
            req.privateUserId);
        QList<QVTaskInfoPtr> rows;
        rows.reserve(tasks.size());
        // A folder's row carries its summary, as rowOf() gives it.
        for (const QVTaskInfoPtr &t : tasks) rows.append(t->rowCopy());
        {
            std::lock_guard lock(slice.mu);
            slice.tasks = std::move(tasks);
            slice.rows = std::move(rows);
            slice.state.store(2);
        }
        slice.made.notify_all();
        return true;
    }
    // On the lane: slice `k`, made here if no worker has begun it, else once its worker is done.
    static Request::Slice &takeSlice(Request &req, size_t k) {
        Request::Slice &slice = *req.slices[k];
        if (!makeSlice(req, k)) {
            std::unique_lock lock(slice.mu);
            slice.made.wait(lock, [&slice] { return slice.state.load() == 2; });
        }
        return slice;
    }
    // The loaded tasks' request keys, read from copies of their stored items on a worker.
    void keyLoaded(int64_t type) {
        const int i = slot(type);
        keying[i] = true;
        struct Item {
            QString uuid;
            QByteArray data;
            int64_t fileType;
            QString targetPath;
            int64_t userType;
        };
        const QList<QVTaskInfoPtr> unkeyed = lists[i]->unindexedTasks();
        auto items = std::make_shared<std::vector<Item>>();
        items->reserve(static_cast<size_t>(unkeyed.size()));
        for (const QVTaskInfoPtr &t : unkeyed)
            items->push_back({t->hasTaskUUID() ? t->taskUUID() : QString(), t->serializationData,
                              t->taskFileType, t->taskTargetPath(), t->taskUserType});
        auto self = shared_from_this();
        plat::WorkPool::global().async([self, type, list = lists[i], unkeyed, items] {
            QStringList uuids;
            QList<QVTransportInfo::RequestKey> keys;
            uuids.reserve(static_cast<qsizetype>(items->size()));
            keys.reserve(static_cast<qsizetype>(items->size()));
            for (const Item &u : *items) {
                const QString uuid =
                    u.uuid.isEmpty() ? QVTaskInfo::uuidForStoredItem(u.data, u.fileType) : u.uuid;
                QString key = QVTaskInfo::requestKeyFor(uuid, u.targetPath, u.userType);
                const size_t hash = qHash(key);
                uuids.append(uuid);
                keys.append({hash, std::move(key)});
            }
            self->lane.post([self, type, list, unkeyed, uuids = std::move(uuids), keys = std::move(keys)] {
                const int j = slot(type);
                if (self->lists[j] != list) return;  // other lists meanwhile: their own keys are due
                list->indexTasks(unkeyed, uuids, keys);
                self->keying[j] = self->needKeys[j] = false;
                self->tryStore();
            });
        });
    }
    // Stores the requests ready, in order; one whose folder's disk is still being looked at holds those of
    // its direction behind it (a disk that hangs holds no upload).
    void tryStore() {
        for (;;) {
            bool held[2] = {false, false};
            auto it = requests.begin();
            for (; it != requests.end(); ++it) {
                const int i = slot((*it)->type);
                if (held[i] || !(*it)->diskKnown()) {
                    held[i] = true;
                    continue;
                }
                if ((*it)->list && (*it)->list == lists[i] && needKeys[i]) {
                    if (!keying[i]) keyLoaded((*it)->type);
                    return;
                }
                break;
            }
            if (it == requests.end()) return;
            const std::shared_ptr<Request> r = *it;
            requests.erase(it);
            store(*r);
        }
    }
    void store(Request &req) {
        Enqueued out;
        const int i = slot(req.type);
        const bool sameSession = req.list && loaded && req.list == lists[i];
        out.sameSession = sameSession || !req.list;
        if (!req.list) {
            if (req.done) req.done(std::move(out));
            return;
        }
        // A file already waiting, or twice in this request, is left out; requests are stored in the order
        // they were made, so one asked before is in the index by now. Each task kept takes its key in the
        // list's index at once (one look-up for both checks); a key whose task is not listed after all is
        // given back below.
        QList<QVTaskInfoPtr> fresh, freshRows;
        const qsizetype asked = req.files.size();
        fresh.reserve(asked);
        freshRows.reserve(asked);
        req.list->reserveRequestKeys(asked);
        const bool download = req.type == QVTransportTaskTypeDownload;
        const auto keep = [&](Request::Slice &slice) {
            for (qsizetype k = 0; k < slice.tasks.size(); ++k) {
                if (!req.list->takeRequestKey(QVTransportInfo::RequestKey::of(slice.tasks[k]))) continue;
                if (download) slice.tasks[k]->taskFolderDisk = slice.rows[k]->taskFolderDisk = req.disk;
                fresh.append(std::move(slice.tasks[k]));
                freshRows.append(std::move(slice.rows[k]));
            }
            slice.tasks.clear();
            slice.rows.clear();
        };
        // One transaction; each slice is written as soon as it is made, while the workers make the next.
        QList<QVTaskInfoPtr> stored;
        if (req.file) {
            const bool committed = req.file->inTransaction([&] {
                for (size_t k = 0; k < req.slices.size(); ++k) {
                    const qsizetype from = fresh.size();
                    keep(takeSlice(req, k));
                    if (fresh.size() > from)
                        stored.append(QVTaskDBMannager::addTaskRecordsTo(*req.file, fresh.sliced(from)));
                }
                return true;
            });
            if (!committed) stored.clear();
        } else {
            for (size_t k = 0; k < req.slices.size(); ++k) keep(takeSlice(req, k));
        }
        out.notStored = static_cast<int>(fresh.size() - stored.size());
        if (out.notStored > 0) {
            QVT_LOG_ERROR(QStringLiteral("%1 of %2 new transfer tasks could not be stored")
                              .arg(out.notStored)
                              .arg(fresh.size()));
            out.fault = req.file ? QVTaskDBMannager::OpenFault{req.file->path(), req.file->lastReason()}
                                 : db.openFault();
        }
        // What the request held (its files, a reference to each task) is let go of on a worker once it is
        // answered: thousands of references dropped, cache misses apiece, would keep the lane from the next
        // request meanwhile.
        const auto letGo = [&] {
            if (asked < kReleaseAsideFiles) return;
            plat::WorkPool::global().async([files = std::move(req.files), fresh = std::move(fresh),
                                            freshRows = std::move(freshRows), stored = std::move(stored)] {});
        };
        if (!sameSession) {
            // Stored in the file of the account that asked; its lists show them when it returns.
            if (!stored.isEmpty())
                QVT_LOG_INFO(
                    QStringLiteral("%1 transfer tasks stored for the previous session").arg(stored.size()));
            req.list->giveBackRequestKeys(fresh);
            out.sameSession = false;
            if (req.done) req.done(std::move(out));
            letGo();
            return;
        }
        if (stored.size() < fresh.size()) {
            QList<QVTaskInfoPtr> unstored;
            qsizetype s = 0;
            for (const QVTaskInfoPtr &t : std::as_const(fresh)) {
                if (s < stored.size() && stored[s] == t)
                    ++s;
                else
                    unstored.append(t);
            }
            req.list->giveBackRequestKeys(unstored);
        }
        req.list->appendKeyedTasks(stored);
        out.ids.reserve(stored.size());
        out.rows.reserve(stored.size());
        pending.reserve(pending.size() + stored.size());
        // The stored tasks are those of `fresh` that the file took, in order: each one's row is beside it.
        qsizetype j = 0;
        for (const QVTaskInfoPtr &t : stored) {
            while (fresh[j] != t) ++j;
            const QVTaskInfoPtr &row = freshRows[j];
            row->task_id = t->task_id;  // not seen by main before this change reaches it
            out.ids.append(t->task_id);
            out.rows.append(row);
            note(QVTransferChange::Added, req.type, t, row);
        }
        // The rows reach main before the request's answer.
        flush();
        if (req.done) req.done(std::move(out));
        if (!stored.isEmpty()) pick(req.type);
        letGo();
    }
};

// ---- the calls: each hands its work to the lane ----

QVTransferQueue::QVTransferQueue(QVTaskDBMannager &db) : m_impl(Impl::make(db)), m_db(db) {}

QVTransferQueue::~QVTransferQueue() = default;

QVLatestRuns &QVTransferQueue::latestRuns() {
    return m_impl->latestRuns;
}

void QVTransferQueue::load(QString code, Sink sink) {
    lane().post([impl = m_impl, code = std::move(code), sink = std::move(sink)]() mutable {
        impl->load(code, std::move(sink));
    });
}
void QVTransferQueue::quit() {
    lane().post([impl = m_impl] { impl->quit(); });
}
void QVTransferQueue::setPicking(bool on) {
    // Nothing starts here: the lists read again (a window counting after a quit) start no transfer; a
    // start, a request or a command does.
    lane().post([impl = m_impl, on] { impl->picking = on; });
}
void QVTransferQueue::judge() {
    lane().post([impl = m_impl] { impl->judge(); });
}
namespace {
std::atomic<int64_t> g_diskLookMs{0};
}
void QVTransferQueue::setDiskLookMs(int64_t ms) {
    g_diskLookMs.store(ms, std::memory_order_relaxed);
}
void QVTransferQueue::enqueue(QList<QVFileInfoPtr> files, QVFileInfoPtr target, QVTransferDirection direction,
                              int64_t privateUserId, std::function<void(Enqueued)> done) {
    auto req = std::make_shared<Impl::Request>();
    req->type = qvTaskTypeOf(direction);
    req->files = std::move(files);
    req->files.removeAll(nullptr);
    req->target = std::move(target);
    req->privateUserId = privateUserId;
    req->done = std::move(done);
    // A download's folder disk, taken on a worker now (never on main, and never on the lane, which only
    // waits for it to store the request's tasks).
    if (req->type == QVTransportTaskTypeDownload && req->target && !req->files.isEmpty()) {
        req->diskLook.store(Impl::Request::Looking, std::memory_order_relaxed);
        plat::WorkPool::global().async([impl = m_impl, req, folder = req->target->path] {
            int error = 0;
            QString disk = qvdisk::diskOf(folder, &error);
            int looking = Impl::Request::Looking;
            if (!req->diskLook.compare_exchange_strong(looking, Impl::Request::Writing)) return;  // given up
            if (disk.isEmpty())
                QVT_LOG_ERROR(
                    QStringLiteral("download folder %1: its disk could not be told (errno %2); taken "
                                   "at its tasks' first run")
                        .arg(folder)
                        .arg(error));
            req->disk = std::move(disk);
            req->diskLook.store(Impl::Request::Told, std::memory_order_release);
            impl->lane.post([impl] { impl->tryStore(); });
        });
        plat::Scheduler::current()
            .after(g_diskLookMs.load(std::memory_order_relaxed) > 0
                       ? g_diskLookMs.load(std::memory_order_relaxed)
                       : kDiskLookMs,
                   nullptr,
                   [weak = std::weak_ptr<Impl>(m_impl), req, folder = req->target->path] {
                       int looking = Impl::Request::Looking;
                       if (!req->diskLook.compare_exchange_strong(looking, Impl::Request::GivenUp)) return;
                       QVT_LOG_ERROR(QStringLiteral("download folder %1: its disk does not answer; the "
                                                    "download is queued and takes its disk at its first run")
                                         .arg(folder));
                       if (const auto impl = weak.lock()) impl->lane.post([impl] { impl->tryStore(); });
                   })
            .detach();
    }
    lane().post([impl = m_impl, req] { impl->request(req); });
}
void QVTransferQueue::startOne(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->startOne(type, taskId); });
}
void QVTransferQueue::restOver(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->restOver(type, taskId); });
}
void QVTransferQueue::startAll(int64_t type) {
    lane().post([impl = m_impl, type] { impl->startAll(type); });
}
void QVTransferQueue::pauseOne(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->pauseOne(type, taskId); });
}
void QVTransferQueue::pauseAll(int64_t type) {
    lane().post([impl = m_impl, type] { impl->pauseAll(type); });
}
void QVTransferQueue::clearOne(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->clearOne(type, taskId); });
}
void QVTransferQueue::clearAll(int64_t type) {
    lane().post([impl = m_impl, type] { impl->clearAll(type); });
}
void QVTransferQueue::clearFinished(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->clearFinished(type, taskId); });
}
void QVTransferQueue::clearAllFinished() {
    lane().post([impl = m_impl] { impl->clearAllFinished(); });
}
void QVTransferQueue::report(QVTransferReport r) {
    lane().post([impl = m_impl, r = std::move(r)]() mutable { impl->report(std::move(r)); });
}
void QVTransferQueue::notStarted(int64_t taskId, int64_t type) {
    lane().post([impl = m_impl, taskId, type] { impl->notStarted(type, taskId); });
}
void QVTransferQueue::storeScan(int64_t taskId, int64_t type, QVTaskFolderInfoPtr folder,
                                std::function<void(bool, QByteArray)> done) {
    lane().post([impl = m_impl, taskId, type, folder = std::move(folder), done = std::move(done)] {
        impl->storeScan(type, taskId, folder, done, std::make_shared<QByteArray>());
    });
}
void QVTransferQueue::failedFiles(int64_t taskId, int64_t type,
                                  std::function<void(QList<QVFolderTaskFileEntry>)> done) {
    lane().post(
        [impl = m_impl, taskId, type, done = std::move(done)] { impl->failedFiles(type, taskId, done); });
}
void QVTransferQueue::removeFailedFile(int64_t taskId, int64_t type, QString cacheName,
                                       std::function<void(bool)> done) {
    lane().post([impl = m_impl, taskId, type, cacheName = std::move(cacheName), done = std::move(done)] {
        impl->removeFailedFile(type, taskId, cacheName, done);
    });
}
void QVTransferQueue::onLane(std::function<void()> fn) {
    lane().post(std::move(fn));
}

QVTaskInfoPtr QVTransferQueue::taskOnLane(int64_t taskId, int64_t type) const {
    if (!m_impl->loaded || !isDirection(type)) return nullptr;
    if (QVTaskInfoPtr t = m_impl->find(type, taskId)) return t;
    return m_impl->lists[slot(type)]->finishedTask(taskId);
}
