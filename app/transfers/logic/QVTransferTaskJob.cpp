#include "transfers/logic/QVTransferTaskJob.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "jobs/QVCallJob.h"
#include "jobs/QVExistsJob.h"
#include "jobs/QVFolderChanges.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVRetryPause.h"
#include "transfers/logic/QVFolderDisk.h"
#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransportDownloadManage.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/QVTransportScanDataManage.h"
#include "transfers/logic/QVTransportUploadManage.h"

namespace {
static_assert(QVTransferTaskJob::kRunCheckMs == QVTransportFileRunner::kTimeoutMs);

// The statuses a run reports only as it ends.
bool endsRun(int64_t status) {
    return status == QVTransportTaskStatusFinish || status == QVTransportTaskStatusFail ||
           status == QVTransportTaskStatusPause || status == QVTransportTaskStatusWait ||
           status == QVTransportTaskStatusSameName;
}
}  // namespace

QVTransferTaskJob::QVTransferTaskJob(QVTaskInfoPtr task, QVNasStorageServicePtr storage, Reporter report,
                                     StoreScan storeScan, QObject *parent)
    : QVCompositeJob(parent),
      m_task(std::move(task)),
      m_taskId(m_task->task_id),
      m_type(m_task->taskType),
      m_storage(std::move(storage)),
      m_report(std::move(report)),
      m_storeScan(std::move(storeScan)) {}

QVTransferTaskJob::~QVTransferTaskJob() = default;

QString QVTransferTaskJob::renamedName(const QString &name, bool isFolder, int64_t count) {
    // The SDK's own rule for a download's taken name: the task takes the name the file lands under.
    const QByteArray utf8 = name.toUtf8();
    return QString::fromStdString(qvsafe::numberedName(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), isFolder, count));
}

QVNasStorageService &QVTransferTaskJob::storage() {
    if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    return *m_storage;
}

int64_t QVTransferTaskJob::bucket() const {
    const auto &data = QVSingletonData::sharedManager();
    return m_task->taskUserType == QVTransportTaskUserTypePublic ? data.publicUserId : data.privateUserId;
}

QString QVTransferTaskJob::targetFor(const QString &name) const {
    QString path = m_task->taskTargetPath();
    if (!path.endsWith('/')) path += '/';
    return path + name;
}

void QVTransferTaskJob::stop(int64_t status) {
    m_stopStatus = status;
    kill(kQVCancelledCode);
}

void QVTransferTaskJob::doStart() {
    // Back from behind the others (its disk looked at when its run began): its tries' record is taken whole.
    if (const std::shared_ptr<const QVTaskRetryState> state = std::exchange(m_task->retryState, nullptr)) {
        if (!state->fromStart) {
            resumeAfterStepBehind(state);
            return;
        }
        // Started again by the user (or the program): the record's files, and a start like any other.
        m_retry = *state;
        m_retry.fromStart = false;
        m_retry.stoppedRunArrived = nullptr;
        if (state->stoppedRunArrived && *state->stoppedRunArrived)
            m_retry.arrived += (*state->stoppedRunArrived)();
    }
    if (m_type == QVTransportTaskTypeDownload)
        onItsDisk([this] { begin(); });
    else
        begin();
}

void QVTransferTaskJob::onItsDisk(std::function<void()> then) {
    const QString folder = m_task->taskTargetPath();
    auto found = std::make_shared<QString>();
    auto *job = new QVCallJob([folder, found](QVCallJob::Done done) {
        plat::WorkPool::global().async([folder, found, done] {
            *found = qvdisk::diskOf(folder);
            done(0);
        });
    });
    stepOnDisk(job, [this, found, then = std::move(then)](int64_t) {
        // A download takes its disk when queued; a row stored before that (or whose disk could not be told
        // then) takes it at its first run, stored with its next status.
        if (!found->isEmpty() && m_task->taskFolderDisk.isEmpty()) {
            m_task->taskFolderDisk = *found;
        } else if (!found->isEmpty() && *found != m_task->taskFolderDisk) {
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                     QStringLiteral("task %1: the folder %2 is on another disk now (%3, was %4): not written")
                         .arg(m_taskId)
                         .arg(m_task->taskTargetPath(), QString(*found).replace('\n', ' '),
                              QString(m_task->taskFolderDisk).replace('\n', ' ')));
            fail(qvLocalFaultCode(ENODEV));
            return;
        }
        then();
    });
}

void QVTransferTaskJob::begin() {
    // A task that moved data before (or was under way when the program ended) resumes from its records:
    // a name check now would find its own partial work and take it for a clash.
    if (std::exchange(m_task->resumesWithoutCheck, false) || m_task->taskProgress > 0) {
        transfer();
        return;
    }
    check();
}

void QVTransferTaskJob::askExists(const QString &path, Then then, int64_t timeoutMs) {
    QVJob *job = qvMakeExistsJob(
        m_storage ? m_storage : QVSingletonInterfaceManage::sharedManager().qVNasStorageService(),
        QVNasPathInfo::sharePath(path, bucket()));
    job->setTimeoutMs(timeoutMs > 0 ? timeoutMs : QVTransportFileRunner::kTimeoutMs);
    step(job, std::move(then));
}

void QVTransferTaskJob::firstFreeLocal(const QStringList &paths, Then then) {
    // The user's folder is looked at on a worker: a folder on a disk that stalls does not hold main.
    auto *job = new QVCallJob([paths](QVCallJob::Done done) {
        plat::WorkPool::global().async([paths, done] {
            qsizetype i = 0;
            while (i < paths.size() && QVFileManager::isExistsFile(paths.at(i))) ++i;
            done(i);
        });
    });
    stepOnDisk(job, std::move(then));
}

void QVTransferTaskJob::stepOnDisk(QVJob *job, Then then) {
    m_diskLook = plat::Scheduler::current().after(QVTransportFileRunner::kDiskHeldMs, this, [this] {
        m_task->taskWait = QVTaskWait::disk(m_task->taskWait);
        send(QVTransferReport::Store::None);
    });
    step(job, [this, then = std::move(then)](int64_t code) {
        m_diskLook.cancel();
        if (m_task->taskWait.kind == QVTaskWait::Kind::Disk) {
            m_task->taskWait = m_task->taskWait.diskOver();
            send(QVTransferReport::Store::None);
        }
        then(code);
    });
}

void QVTransferTaskJob::check() {
    if (m_task->isHaveRenameTask) {
        searchName(1);
        return;
    }
    const QVNasFileInfoPtr item = m_task->heldItem();
    if (!item) {
        fail(kQVNoResponseCode);
        return;
    }
    const QString path = targetFor(item->name);
    if (m_type == QVTransportTaskTypeDownload) {
        auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item);
        const bool underWay =
            folder && (folder->isScanProcess || folder->taskSize > 0 || folder->alreadySize > 0);
        if (underWay) {
            transfer();
            return;
        }
        firstFreeLocal({path}, [this, path, isFolder = folder != nullptr](int64_t index) {
            if (index < 0)
                fail(index);
            else if (index == 0)
                transfer();
            else if (isFolder)
                joinLostPartials(path);
            else
                end(QVTransportTaskStatusSameName);  // the name is taken
        });
        return;
    }
    askExists(path, [this](int64_t code) {
        if (code < 0)
            failOrWait(code, [this] { check(); });  // the device could not be asked: nothing is merged
        else if (code == 0)
            end(QVTransportTaskStatusSameName);
        else
            transfer();
    });
}

void QVTransferTaskJob::joinLostPartials(const QString &path) {
    // Looked at on a worker: a big folder, or a disk that stalls, does not hold main.
    auto *job = new QVCallJob([path](QVCallJob::Done done) {
        plat::WorkPool::global().async(
            [path, done] { done(QVTransportDownloadManage::holdsIdlePartials(path) ? 1 : 0); });
    });
    stepOnDisk(job, [this, path](int64_t holds) {
        if (holds != 1) {
            end(QVTransportTaskStatusSameName);  // the user's own folder: the name is taken
            return;
        }
        PLAT_LOG(
            ::plat::LogLevel::Info, "QV_APP",
            QStringLiteral("task %1: %2 holds partial downloads no task knows of; the download goes on in it")
                .arg(m_taskId)
                .arg(path));
        transfer();
    });
}

void QVTransferTaskJob::searchName(int64_t count) {
    const QVNasFileInfoPtr item = m_task->heldItem();
    if (!item) {
        fail(kQVNoResponseCode);
        return;
    }
    const bool isFolder = m_task->taskFileType == QVTransportTaskFileTypeFolder;
    if (m_type == QVTransportTaskTypeDownload) {
        // Local candidates are tried in one loop, from the name itself: the download lands under the first
        // free one of name, name(1), name(2)..., so the task takes that name now, the one the row names,
        // Show in folder opens and the disk holds (the name itself when the clash has gone meanwhile).
        QStringList names, paths;
        for (int64_t n = 0; n <= kMaxRenameCount; ++n) {
            names.append(n == 0 ? item->name : renamedName(item->name, isFolder, n));
            paths.append(targetFor(names.last()));
        }
        firstFreeLocal(paths, [this, names](int64_t index) {
            if (index < 0)
                fail(index);
            else if (index >= names.size())
                fail(kNoFreeName);
            else
                renamed(names.at(index));
        });
        return;
    }
    if (count > kMaxRenameCount) {
        fail(kNoFreeName);
        return;
    }
    const QString name = renamedName(item->name, isFolder, count);
    askExists(targetFor(name), [this, name, count](int64_t code) {
        if (code == 0)
            searchName(count + 1);
        else if (code < 0)
            failOrWait(code, [this, count] { searchName(count); });
        else
            renamed(name);
    });
}

void QVTransferTaskJob::renamed(const QString &name) {
    const QVNasFileInfoPtr item = m_task->heldItem();
    if (item && item->name == name) {
        // The name is free again: the task goes on under it, as a first run would.
        m_task->isHaveRenameTask = false;
        transfer();
        return;
    }
    // A new item under the new name: the one the queue's rows share is left as it is.
    QVNasFileInfoPtr next;
    if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item)) {
        auto copy = std::make_shared<QVTaskFolderInfo>(*folder);
        copy->name = name;
        next = copy;
    } else if (auto file = std::dynamic_pointer_cast<QVFileInfo>(item)) {
        auto copy = std::make_shared<QVFileInfo>(*file);
        copy->name = name;
        next = copy;
    }
    if (!next) {
        fail(kQVNoResponseCode);
        return;
    }
    // A folder's rows, when it has lists, are stored with the renamed row.
    if (std::optional<QVFolderRowsToStore> rows = m_task->archiveTaskOperateInfo(next))
        m_stores.append(QVFolderStore::ofRows(m_taskId, *rows));
    m_task->isHaveRenameTask = false;
    send(QVTransferReport::Store::Whole);
    transfer();
}

void QVTransferTaskJob::transfer() {
    auto folder = m_task->taskFileType == QVTransportTaskFileTypeFolder
                      ? std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem())
                      : nullptr;
    if (folder && folder->fileInfos.isEmpty() && folder->errorFileInfos.isEmpty() && !folder->isScanProcess) {
        m_task->taskStatus = QVTransportTaskStatusPrepare;
        send(QVTransferReport::Store::Whole);
        scan(folder);
        return;
    }
    if (folder && folder->fileInfos.isEmpty() && folder->errorFileInfos.isEmpty() &&
        m_type == QVTransportTaskTypeDownload) {
        // A scanned folder with nothing in it.
        m_task->taskFinishDate = QDateTime::currentSecsSinceEpoch();
        m_task->taskProgress = 1.0;
        end(QVTransportTaskStatusFinish);
        return;
    }
    run();
}

void QVTransferTaskJob::scan(const QVTaskFolderInfoPtr &folder) {
    const int64_t targetBucket = m_type == QVTransportTaskTypeDownload ? 0 : bucket();
    const QVNasPathInfoPtr target = QVNasPathInfo::sharePath(m_task->taskTargetPath(), targetBucket);
    auto *job = new QVTransportScanDataManage(folder, target, m_storage);
    // A listing that fails (or a local folder that cannot be read) fails the task with its code; taken for
    // a stop, the task would wait and be picked again at once, over and over.
    step(job, [this, job](int64_t code) {
        const QVTaskFolderInfoPtr f = code == kQVSuccessCode ? job->takeScannedFolder() : nullptr;
        if (!f) {
            // A listing the device did not answer is listed again once it does; a local folder that cannot
            // be read fails the task, named.
            m_task->taskErrorDetail = job->failedFolder();
            failOrWait(code != kQVSuccessCode ? code : kQVNoResponseCode, [this] { transfer(); });
            return;
        }
        // The rows (tens of thousands for a big tree) are stored on the queue's lane, which reads them
        // while this job waits; the task goes on once they are stored.
        f->taskId = m_taskId;
        auto stored = std::make_shared<QByteArray>();
        auto *store = new QVCallJob(
            [storeScan = m_storeScan, id = m_taskId, type = m_type, f, stored](QVCallJob::Done done) {
                if (!storeScan) {
                    *stored = plat::KeyedArchiver::archivedDataWithRootObject(*f);
                    done(kQVSuccessCode);
                    return;
                }
                storeScan(id, type, f, [stored, done](bool, QByteArray item) {
                    *stored = std::move(item);
                    done(kQVSuccessCode);
                });
            });
        step(store, [this, f, stored](int64_t) {
            m_task->setTaskOperateInfo(f);
            m_task->serializationData = *stored;
            // Scanned and stored: the task waits again (a run stopped from here on goes on without a new
            // scan), and goes on at once.
            m_task->taskStatus = QVTransportTaskStatusWait;
            send(QVTransferReport::Store::Whole);
            m_task->taskStatus = QVTransportTaskStatusPrepare;
            transfer();
        });
    });
}

namespace {
// The road failed before any exchange: the device refused the connection or cannot be reached. Nothing of
// it answered, and a question now would be one more connect to a device that is gone.
bool refusedOnTheWay(int64_t code) {
    return code == kQVLinkFailedCode || code == kQVDeviceUnreachableCode;
}
}  // namespace

void QVTransferTaskJob::run() {
    // A run over a folder's failed files alone (every other file tried) brings back those set aside itself.
    if (const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem());
        folder && folder->freeCount == 0 && !folder->errorFileInfos.isEmpty())
        m_retry.bringBack = false;
    if (const auto last = m_latestRuns ? m_latestRuns->of(m_taskId) : nullptr;
        last && last != m_runner && last->isClosed() && last->diskHeld()) {
        PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
                 QStringLiteral("task %1: its last run's request waits for its disk; the run goes after it")
                     .arg(m_taskId));
        runAfter(last);
        return;
    }
    m_task->taskStatus = QVTransportTaskStatusTransport;
    if (m_task->taskProgress <= 0) m_task->taskProgress = static_cast<double>(0.01f);
    // Stored as under way, so that a run killed from here on resumes without a new name check (which
    // would find its own partial work and take it for a clash).
    send(QVTransferReport::Store::Status);
    QPointer<QVTransferTaskJob> self(this);
    auto runEnd = std::make_shared<QVRunEnd>();
    // The run the step holds and its way to end the step, for the bound below.
    auto ran = std::make_shared<std::weak_ptr<QVTransportFileRunner>>();
    auto endStep = std::make_shared<QVCallJob::Done>();
    auto *job = new QVCallJob(
        [this, self, runEnd, ran, endStep](QVCallJob::Done done) {
            *endStep = done;
            auto report = [self](const QVTaskInfoPtr &t) {
                if (self) self->runnerReport(t);
            };
            auto store = [self](QVFolderStore s, bool atEnd) {
                if (self) self->runnerStore(std::move(s), atEnd);
            };
            QVTransportFileRunner::Plan plan;
            // The run's end and what it did, for the decision below. A run may end inside its own start
            // (every file left to it set aside, or arrived before): its end is heard once the job holds the
            // run, never before, or a run started from that end would be replaced here by the ended one and
            // its own end never heard.
            auto held = std::make_shared<bool>(false);
            auto endedEarly = std::make_shared<std::optional<int64_t>>();
            plan.ended = [runEnd, done, held, endedEarly](const QVRunEnd &e) {
                *runEnd = e;
                if (*held)
                    done(e.status);
                else
                    *endedEarly = e.status;
            };
            plan.setAside = m_retry.setAside;
            plan.arrived = m_retry.arrived;
            // Trying the device again: one request until it answers, unless the last try stopped at a file
            // the device answered for (then the files after it go too, and show whether it serves them).
            plan.probe = m_task->taskWait.kind == QVTaskWait::Kind::Retrying && !m_retry.lastTryAnswered;
            // The file the last tries stopped at, and those that failed on the road in a try the device
            // answered, hold back none of the others: a file the device sits on until the request's time-out
            // would otherwise keep the files far behind it waiting for its set-aside (two of them every place
            // of the run), and two cut ones would stop every run before any other file went.
            plan.passOver = m_retry.failedBefore;
            if (!m_retry.cutFile.isEmpty()) plan.passOver.insert(m_retry.cutFile);
            if (m_type == QVTransportTaskTypeDownload)
                m_runner = QVTransportDownloadManage::initWithData(m_task, report, m_storage, store,
                                                                   std::move(plan));
            else
                m_runner =
                    QVTransportUploadManage::initWithData(m_task, report, m_storage, store, std::move(plan));
            if (m_latestRuns) m_latestRuns->set(m_taskId, m_runner);
            *ran = m_runner;
            *held = true;
            if (*endedEarly) done(**endedEarly);
        },
        [this] {
            if (m_runner) m_runner->stop(m_stopStatus);
        });
    // Bounded: a run the step no longer holds (ended, or gone, without its end reaching the job) ends the
    // step as its record says (a road failure, timed out, when it has none), looked at every request
    // time-out.
    m_runCheck = plat::Scheduler::current().every(kRunCheckMs, job, [this, job, runEnd, ran, endStep] {
        if (!job->isRunning() || !*endStep) return;
        if (const auto run = ran->lock(); run && !run->isClosed()) return;
        PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("task %1: its run is over and its end was not heard; the run ends now")
                     .arg(m_taskId));
        if (!endsRun(runEnd->status)) {
            runEnd->status = QVTransportTaskStatusWait;
            runEnd->roadCode = kQVTimedOutCode;
        }
        (*endStep)(runEnd->status);
    });
    step(job, [this, runEnd](int64_t s) {
        m_runCheck.cancel();
        // Only a settled word moves the reachability bar: a refusal on the way. A try cut, reset or left
        // silent says nothing yet; the question asked next (ranIntoRoad) tells it through the request road.
        QVSingletonData::sharedManager().deviceRunEnded(
            runEnd->answered, refusedOnTheWay(runEnd->roadCode) ? runEnd->roadCode : 0);
        // The runner's end, with the status it ended in. A runner stopped because the road to the device
        // failed leaves the task where it was: a new runner goes on from there.
        if (runEnd->roadCode != 0 && s == QVTransportTaskStatusWait) {
            ranIntoRoad(*runEnd);
            return;
        }
        // Stopped from outside while it tried (the session dropped, and the requests under way were cancelled
        // with it): its tries so far and the files set aside stay with the task, so that the job that takes
        // it up once the device is back counts on instead of starting over.
        if (s == QVTransportTaskStatusWait && m_retry.holdsAnything()) handRetryToTask(0);
        // The user's Start brought the files set aside back (while the job held the task, or before it ran):
        // the run over the rest has ended, and when files of the folder were set aside its failed files go
        // now (a run over its failed ones alone).
        if (s == QVTransportTaskStatusFail && std::exchange(m_retry.bringBack, false)) {
            const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem());
            const auto setAside = [](const QVFolderTaskFileEntry &f) {
                return f.errorCode == kQVFileCutCode || f.errorCode == kQVFileSilentCode;
            };
            if (folder && folder->freeCount == 0 &&
                std::any_of(folder->errorFileInfos.cbegin(), folder->errorFileInfos.cend(), setAside)) {
                run();
                return;
            }
        }
        // Finished only with every file of the folder arrived: a folder with a file failed or missing is not.
        if (s == QVTransportTaskStatusFinish) {
            if (const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem());
                folder && !folder->wholeArrived()) {
                PLAT_LOG(
                    ::plat::LogLevel::Error, "QV_APP",
                    QStringLiteral("task %1: its run ended finished with files of the folder not arrived "
                                   "(%2 failed, %3 of %4 bytes): not finished")
                        .arg(m_taskId)
                        .arg(folder->errorFileInfos.size())
                        .arg(folder->alreadySize)
                        .arg(folder->taskSize));
                m_task->taskProgress = std::min(m_task->taskProgress, 0.99);
                m_task->taskFinishDate = 0;
                fail(folder->errorFileInfos.isEmpty() ? kQVUnknownErrorCode : 0);
                return;
            }
        }
        end(s == QVTransportTaskStatusTransport || s == QVTransportTaskStatusPrepare
                ? QVTransportTaskStatusWait
                : s);
    });
}

void QVTransferTaskJob::ranIntoRoad(const QVRunEnd &e) {
    // A try whose own disk held a request (a write or read that did not return) was the disk's: it counts
    // against neither the file nor the device, and the next one goes at once (its requests answered: the
    // disk answers again).
    if (e.diskHeld) {
        PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
                 QStringLiteral("task %1: the try stopped at %2 (%3) after its own disk held it: not counted")
                     .arg(m_taskId)
                     .arg(e.fileName)
                     .arg(e.roadCode));
        failOrWait(
            e.roadCode, [this, previous = m_runner] { runAfter(previous); }, Outcome{.kept = true});
        return;
    }
    // Whose failure: the road's, or the file's alone? A try counts against the file it stopped at when the
    // device answered in it: bytes of that file or another, another file's reply, an upload's check. A try
    // in which nothing answered and whose request reached the device (cut, reset, or silent until its
    // time-out) asks the device one question: it answers when it serves and the file failed alone.
    if (e.answered || e.file.isEmpty() || refusedOnTheWay(e.roadCode)) {
        judgeTry(e, e.answered);
        return;
    }
    const QString path = m_type == QVTransportTaskTypeDownload ? e.file : m_task->taskTargetPath();
    askExists(
        path, [this, e](int64_t code) { judgeTry(e, code >= 0 && !qvIsTransientCode(code)); },
        kProbeTimeoutMs);
}

void QVTransferTaskJob::judgeTry(const QVRunEnd &e, bool answered) {
    // The tries that stopped at the same file while the device answered are counted; a try that kept
    // something of the file starts over.
    QVTaskRetryState &r = m_retry;
    if (e.file != r.cutFile || e.kept) {
        r.cutFile = e.file;
        r.cutTries = 0;
    }
    if (answered) ++r.cutTries;
    r.lastTryAnswered = answered;
    r.lastTrySatOn = e.waitedOut;
    if (answered) r.failedBefore += e.failedOnRoad;
    const auto folder = m_task->taskFileType == QVTransportTaskFileTypeFolder
                            ? std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem())
                            : nullptr;
    PLAT_LOG(
        ::plat::LogLevel::Info, "QV_APP",
        QStringLiteral("task %1: the try stopped at %2 (%3); the device answered: %4, tries counted: %5, "
                       "files of the task arrived: %6")
            .arg(m_taskId)
            .arg(e.fileName)
            .arg(e.roadCode)
            .arg(answered)
            .arg(r.cutTries)
            .arg(e.arrived));
    // The device answered and the tries stop at this file every time: the file fails, not the road. A
    // single file's task fails; a folder sets it aside (it fails in words as the run reaches it) and goes on
    // with the rest at once, however many files it set aside before, as long as the device served one of
    // its files in this task. A folder none of whose files ever arrived waits instead, as for a road that
    // fails them all, its row saying so.
    const bool tried = !e.file.isEmpty() && r.cutTries >= kSetAsideTries;
    const bool everyFileFails = tried && folder && e.arrived == 0;
    if (tried && !everyFileFails) {
        const int64_t code = r.lastTrySatOn ? kQVFileSilentCode : kQVFileCutCode;
        PLAT_LOG(
            ::plat::LogLevel::Info, "QV_APP",
            QStringLiteral("task %1 sets a file aside after %2 tries the device answered (%3, fails with %4)")
                .arg(m_taskId)
                .arg(r.cutTries)
                .arg(e.roadCode)
                .arg(code));
        QVTransferFailureLines::failed(
            lineSubject(folder ? folder->pathInFolder(e.file, e.fileName) : QString()), code, r.cutTries);
        r.cutFile.clear();
        r.cutTries = 0;
        r.lastTryAnswered = false;
        r.lastTrySatOn = false;
        if (!folder) {
            fail(code);
            return;
        }
        r.setAside.insert(e.file, code);
        failOrWait(
            e.roadCode, [this, previous = m_runner] { runAfter(previous); },
            Outcome{.moved = true, .kept = true});
        return;
    }
    failOrWait(
        e.roadCode, [this, previous = m_runner] { runAfter(previous); },
        Outcome{.moved = answered,
                .kept = e.kept,
                .stepsBehind = answered,
                .waitedOut = answered && e.waitedOut,
                .file = folder ? folder->pathInFolder(e.file, e.fileName) : QString(),
                .everyFileFails = everyFileFails});
}

void QVTransferTaskJob::runAfter(const std::shared_ptr<QVTransportFileRunner> &previous) {
    if (!previous) {
        run();
        return;
    }
    // A file sent again while the stopped run's request for it still works on its partial file would find
    // the file at work and take another name: the new run starts once those requests have answered.
    // What arrived whole in it and was not booked (also a reply that came after its stop) is not sent again.
    QPointer<QVTransferTaskJob> self(this);
    auto started = std::make_shared<bool>(false);
    // (Weak: the stopped run's feed holds this until its requests have answered.)
    auto go = [self, started, stopped = std::weak_ptr<QVTransportFileRunner>(previous)] {
        if (!self || *started || !self->isRunning() || self->m_endSent) return;
        // A request held by its own disk still works on the file: never overtaken, however long the disk
        // takes (the bound is for requests whose cancel is on its way).
        if (const auto run = stopped.lock(); run && run->diskHeld()) {
            self->m_drainWait = plat::Scheduler::current().after(kDrainWaitMs, self.data(), self->m_drainGo);
            return;
        }
        *started = true;
        self->m_drainWait.cancel();
        if (const auto run = stopped.lock()) {
            self->m_retry.arrived += run->arrivedUnbooked();
            // A file the road failed in that try whose end the run did not hear (a cut already on its way at
            // the stop) is one that failed before, as those it heard.
            if (self->m_retry.lastTryAnswered) self->m_retry.failedBefore += run->failedOnRoadUnheard();
        }
        self->run();
    };
    m_drainGo = go;
    m_drainWait = plat::Scheduler::current().after(kDrainWaitMs, this, go);
    previous->whenRequestsEnded(go);
}

void QVTransferTaskJob::runnerReport(const QVTaskInfoPtr &task) {
    if (task != m_task || m_endSent) return;
    const int64_t status = task->taskStatus;
    if (endsRun(status)) return;  // the run's end reports it (end())
    if (status == QVTransportTaskStatusTransport) {
        const qint64 total = task->getTaskTotalBytes();
        Q_EMIT progress(static_cast<qint64>(task->taskProgress * static_cast<double>(total)), total);
    }
    // Progress is not stored while a task moves data; its end is.
    send(status == QVTransportTaskStatusTransport ? QVTransferReport::Store::None
                                                  : QVTransferReport::Store::Status);
}

void QVTransferTaskJob::runnerStore(QVFolderStore store, bool atEnd) {
    m_stores.append(std::move(store));
    // The run's end: its stores go with the report that stores the row, in one transaction (the end, or
    // the wait for the device).
    if (atEnd || m_endSent || !m_report) return;
    // Between progress reports: the stores alone, no new values for the row.
    QVTransferReport r;
    r.stores = std::exchange(m_stores, {});
    r.task = m_task->rowCopy();
    r.storesOnly = true;
    m_report(std::move(r));
}

void QVTransferTaskJob::send(QVTransferReport::Store store, bool ended, bool movesOn) {
    if (!m_report) return;
    QVTransferReport r;
    r.stores = std::exchange(m_stores, {});
    r.task = m_task->rowCopy();
    r.store = store;
    r.ended = ended;
    r.movesOn = movesOn;
    r.stepsBehind = ended && m_stepsBehind;
    if (ended) r.item = m_task->heldItem();
    m_report(std::move(r));
}

void QVTransferTaskJob::fail(int64_t code) {
    m_task->taskErrorCode = code;
    end(QVTransportTaskStatusFail);
}

void QVTransferTaskJob::failOrWait(int64_t code, std::function<void()> again) {
    failOrWait(code, std::move(again), Outcome{});
}

void QVTransferTaskJob::failOrWait(int64_t code, std::function<void()> again, Outcome outcome) {
    if (qvIsTransientCode(code))
        waitForDevice(code, std::move(again), outcome);
    else
        fail(code);
}

int64_t QVTransferTaskJob::retryPauseMs(int tries) {
    return qvRetryPauseMs(tries);
}

void QVTransferTaskJob::waitForDevice(int64_t code, std::function<void()> again, Outcome outcome) {
    // The tries start over only when something stayed; bytes that came and were dropped count for
    // nothing. A cut after the device answered goes again at once a few times, then the pause grows. A file
    // the device sat on until its request was given up held the direction that long: its next try waits
    // for the pause (the tasks waiting behind go meanwhile), however much else stayed.
    QVTaskRetryState &r = m_retry;
    const bool atOnce =
        !outcome.waitedOut && (outcome.kept || (outcome.moved && r.quickTries < kQuickRetries));
    if (outcome.kept) {
        r.tries = 0;
        r.quickTries = 0;
    } else if (atOnce) {
        ++r.quickTries;
    }
    const int64_t pause = atOnce ? 0 : retryPauseMs(r.tries++);
    PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
             QStringLiteral("task %1 waits for the device%2; tries again in %3 ms (pause %4, at once %5%6)")
                 .arg(m_taskId)
                 .arg(code != 0 ? QStringLiteral(" (%1)").arg(code) : QString())
                 .arg(pause)
                 .arg(r.tries)
                 .arg(r.quickTries)
                 .arg(outcome.kept ? QStringLiteral(", something stayed") : QString()));
    // The road reached the device: it answered, or the try was no refusal on the way (a try its own disk
    // held comes kept without an answer: the disk's, which its row says).
    const bool reached = outcome.moved || (!outcome.kept && !refusedOnTheWay(code));
    QVTransferFailureLines::waits(lineSubject(outcome.file), code, reached, pause);
    // The device answers and fails this task's file: the tasks waiting behind it go during the pause. (A
    // device that answers nothing keeps its direction with this task: one try at a time, not one per task.)
    if (pause > 0 && outcome.stepsBehind && m_othersWaiting && m_othersWaiting()) {
        stepBehind(pause, outcome.file, outcome.everyFileFails);
        return;
    }
    rest(pause, std::move(again), outcome.file, outcome.everyFileFails);
}

QVTransferFailureLines::Subject QVTransferTaskJob::lineSubject(const QString &file) const {
    const QVNasFileInfoPtr item = m_task->heldItem();
    return {m_taskId, m_type, item ? item->name : QString(), file};
}

QVTaskWait QVTransferTaskJob::deviceWait(int64_t pause, const QString &file, bool everyFileFails) {
    return QVTaskWait::device(plat::Clock::now().toSecsSinceEpoch() + (pause + 999) / 1000, file,
                              everyFileFails);
}

void QVTransferTaskJob::rest(int64_t pause, std::function<void()> again, const QString &file,
                             bool everyFileFails) {
    m_again = std::move(again);
    m_task->taskStatus = QVTransportTaskStatusWait;
    m_task->taskWait = deviceWait(pause, file, everyFileFails);
    m_task->taskTransportSpeed = 0;
    // Stored as waiting: a quit or a kill from here on resumes the task at the next start.
    send(QVTransferReport::Store::Status);
    if (pause > 0) {
        m_retryTimer = plat::Scheduler::current().after(pause, this, [this] { retryNow(); });
        return;
    }
    // At once: at the next turn of main, once this end has been heard everywhere (only this wait's).
    QMetaObject::invokeMethod(
        this,
        [this, wait = ++m_waits] {
            if (wait == m_waits) retryNow();
        },
        Qt::QueuedConnection);
}

void QVTransferTaskJob::handRetryToTask(int64_t pause) {
    // The record goes with the task whole; its next job takes it back whole.
    auto state = std::make_shared<QVTaskRetryState>(m_retry);
    if (m_runner)
        state->stoppedRunArrived =
            std::make_shared<const std::function<QSet<QString>()>>(m_runner->arrivedUnbookedLater());
    state->restUntilMs = plat::Clock::monotonicMs() + pause;
    m_task->retryState = std::move(state);
}

void QVTransferTaskJob::stepBehind(int64_t pause, const QString &file, bool everyFileFails) {
    handRetryToTask(pause);
    m_task->taskStatus = QVTransportTaskStatusWait;
    m_task->taskWait = deviceWait(pause, file, everyFileFails);
    m_task->taskTransportSpeed = 0;
    PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
             QStringLiteral("task %1 steps behind the tasks waiting after it for %2 ms (tries at %3: %4)")
                 .arg(m_taskId)
                 .arg(pause)
                 .arg(file)
                 .arg(m_retry.cutTries));
    m_endSent = true;
    m_stepsBehind = true;
    send(QVTransferReport::Store::Status, true, true);
    finish(kQVCancelledCode);
}

void QVTransferTaskJob::resumeAfterStepBehind(const std::shared_ptr<const QVTaskRetryState> &state) {
    m_retry = *state;
    m_retry.stoppedRunArrived = nullptr;
    m_retry.restUntilMs = 0;
    const int64_t left = std::max<int64_t>(state->restUntilMs - plat::Clock::monotonicMs(), 0);
    PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
             QStringLiteral("task %1 is back from behind; tries again in %2 ms").arg(m_taskId).arg(left));
    // The row names the file its tries stopped at, as it did while the task rested behind.
    rest(
        left,
        [this, stopped = state->stoppedRunArrived] {
            if (stopped && *stopped) m_retry.arrived += (*stopped)();
            transfer();
        },
        m_task->taskWait.file, m_task->taskWait.everyFileFails);
}

void QVTransferTaskJob::startAgain() {
    // Every file set aside comes back: a folder whose run already booked some of them as failed sends its
    // failed files again once the run over the rest has ended. The tries start afresh; what arrived stays.
    m_retry = m_retry.startedAgain();
    m_retry.fromStart = false;
    retryNow();
}

void QVTransferTaskJob::retryNow() {
    if (!m_again || !isRunning() || m_endSent) return;
    ++m_waits;  // a try at once still queued for this wait is dropped
    m_retryTimer.cancel();
    const std::function<void()> again = std::exchange(m_again, nullptr);
    m_task->taskWait = QVTaskWait::retrying();  // until bytes move or a file arrives
    m_task->taskStatus = QVTransportTaskStatusPrepare;
    send(QVTransferReport::Store::None);  // the stored status stays waiting until the step moves
    again();
}

void QVTransferTaskJob::end(int64_t status) {
    if (m_endSent) return;
    m_endSent = true;
    m_task->taskStatus = status;
    m_task->taskWait = {};
    if (status != QVTransportTaskStatusWait) QVTransferFailureLines::forget(m_taskId);
    if (status == QVTransportTaskStatusFinish) {
        if (m_task->taskFinishDate == 0) m_task->taskFinishDate = QDateTime::currentSecsSinceEpoch();
        m_task->taskErrorCode = 0;
    }
    announceFolderUpload();
    // Each end frees the direction; a stop (3, 4) starts nothing by itself.
    const bool movesOn = status != QVTransportTaskStatusPause && status != QVTransportTaskStatusWait;
    send(QVTransferReport::Store::Status, true, movesOn);
    switch (status) {
        case QVTransportTaskStatusFinish:
            finish(kQVSuccessCode);
            break;
        case QVTransportTaskStatusFail:
            finish(failureCode());
            break;
        case QVTransportTaskStatusSameName:
            finish(kQVNameTakenCode);
            break;
        default:
            finish(kQVCancelledCode);
            break;
    }
}

int64_t QVTransferTaskJob::failureCode() const {
    if (m_task->taskErrorCode != 0) return m_task->taskErrorCode;
    // A folder's failures are its files' own (the row keeps none): the job ends with the latest of them,
    // so a folder whose device stopped answering reads as that, not as an unknown error.
    if (const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(m_task->heldItem()))
        for (auto it = folder->errorFileInfos.crbegin(); it != folder->errorFileInfos.crend(); ++it)
            if (it->errorCode != 0) return it->errorCode;
    return kQVUnknownErrorCode;
}

void QVTransferTaskJob::doKill() {
    // The step under way stops first (a runner stores its folder's state and reports), then the end.
    QVCompositeJob::doKill();
    m_retryTimer.cancel();
    m_drainWait.cancel();
    m_runCheck.cancel();
    m_diskLook.cancel();
    m_again = nullptr;
    m_task->taskWait = {};
    if (m_endSent) return;
    m_endSent = true;
    const int64_t status = m_task->taskStatus;
    const bool decided = status == QVTransportTaskStatusFinish || status == QVTransportTaskStatusFail ||
                         status == QVTransportTaskStatusSameName;
    if (code() == kQVTimedOutCode && !decided) {
        m_task->taskStatus = QVTransportTaskStatusFail;
        m_task->taskErrorCode = kQVTimedOutCode;
    } else if (!decided) {
        m_task->taskStatus = m_stopStatus;
        // Stopped from outside (a pause, a quit, a sign-out): the tries' record goes with the task, as on a
        // step behind, so that the next Start brings back every file set aside and what arrived stays.
        if (m_retry.holdsAnything()) handRetryToTask(0);
    }
    announceFolderUpload();
    send(QVTransferReport::Store::Whole, true, false);
}

void QVTransferTaskJob::announceFolderUpload() {
    // Each file's own folder is announced as the file arrives; the folder the task made is a new entry
    // of the task's target, which the open lists of that folder hear of once, at the task's end.
    if (m_type != QVTransportTaskTypeUpload || m_task->taskFileType != QVTransportTaskFileTypeFolder) return;
    QVFolderChanges::shared().announce(QVFolderRef{bucket(), m_task->taskTargetPath()});
}
