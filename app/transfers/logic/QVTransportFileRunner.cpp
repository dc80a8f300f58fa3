#include "transfers/logic/QVTransportFileRunner.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVFileFeed.h"
#include "transfers/logic/QVTaskDBMannager.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {
std::atomic<int64_t> g_timeoutMs{QVTransportFileRunner::kTimeoutMs};
}  // namespace

bool qvTransportDevicePathAllowed(const QString &path) {
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    return std::all_of(parts.begin(), parts.end(), [](const QString &c) {
        return c != "." && c != ".." && QVFileManager::checkFileName(c);
    });
}

bool qvTransportLocalPathUnder(const QString &folder, const QString &root) {
    if (!QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(root)) return false;
    const QString f = QDir::cleanPath(folder), r = QDir::cleanPath(root);
    return f == r || f.startsWith(r.endsWith('/') ? r : r + '/');
}

QVTransportFileRunner::QVTransportFileRunner(QVTaskInfoPtr task, Completion completion,
                                             QVNasStorageServicePtr storage, Store store, Plan plan)
    : m_task(std::move(task)),
      m_completion(std::move(completion)),
      m_storage(std::move(storage)),
      m_store(std::move(store)),
      m_plan(std::move(plan)) {}

void QVTransportFileRunner::destroyOnMain(QVTransportFileRunner *runner) {
    if (plat::isMainThread())
        delete runner;
    else
        plat::MainQueue::post([runner] { delete runner; });
}

QVTransportFileRunner::~QVTransportFileRunner() {
    // A retry of a folder's failed files dropped before its end gives back the failures it took: they stay
    // the folder's until a run books them.
    if (!m_closed && m_isOperateErrorList && m_folder)
        for (int64_t i = std::max<int64_t>(m_runIndex, 0); i < m_pathArray.size(); ++i)
            m_folder->errorFileInfos.append(m_pathArray.at(i));
    if (m_feed) m_feed->close();
}

QVNasStorageService &QVTransportFileRunner::storage() {
    if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    return *m_storage;
}

void QVTransportFileRunner::setUp() {
    m_targetPath = m_task->taskTargetPath();
    const auto &data = QVSingletonData::sharedManager();
    m_targetUserId =
        m_task->taskUserType == QVTransportTaskUserTypePublic ? data.publicUserId : data.privateUserId;
    m_runIndex = -1;
    const QVNasFileInfoPtr item = m_task->heldItem();  // the queue hands the run its item
    if (m_task->taskFileType == QVTransportTaskFileTypeFolder) {
        m_folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item);
        if (!m_folder) return;  // nothing to do: finishes at once
        m_currentContentLength = m_folder->alreadySize;
        m_sumContentLength = m_folder->taskSize;
        if (m_folder->freeCount == 0 && !m_folder->errorFileInfos.isEmpty()) {
            // Every file was tried and some failed: this run retries those alone.
            m_isOperateErrorList = true;
            m_pathArray = m_folder->errorFileInfos;
            for (const auto &e : m_pathArray) m_currentContentLength += e.alreadySize;
            m_standing = std::max<int64_t>(m_folder->fileInfos.size() - m_pathArray.size(), 0);
            m_folder->errorFileInfos.clear();
        } else {
            const int64_t n = m_folder->fileInfos.size();
            if (m_folder->freeCount < n) m_runIndex = n - m_folder->freeCount - 1;
            m_pathArray = m_folder->fileInfos;
            // The files booked before this run, less the failed ones.
            m_standing = std::max<int64_t>(m_runIndex + 1 - m_folder->errorFileInfos.size(), 0);
        }
    } else if (auto file = std::dynamic_pointer_cast<QVFileInfo>(item)) {
        m_pathArray.append({file, QVNasPathInfo::sharePath(m_targetPath, m_targetUserId)});
        m_sumContentLength = static_cast<int64_t>(file->size);
    }
    storage();  // made here: the feed's threads use it
    std::vector<bool> oneBlock(static_cast<size_t>(m_pathArray.size()));
    for (qsizetype i = 0; i < m_pathArray.size(); ++i) oneBlock[static_cast<size_t>(i)] = isOneBlock(i);
    const std::weak_ptr<QVTransportFileRunner> weak = weak_from_this();
    m_feed = QVFileFeed::create(
        std::move(oneBlock), kLaneWidth, kWindow,
        [weak](int64_t index, const QVNasLane &lane, QVNasTransportProgressBlock p,
               QVNasCompletionBlock c) -> QVFileFeed::Sent {
            QVFileFeed::Sent sent;
            sent.code = kRefusedCode;
            if (const auto self = weak.lock())
                sent.request = self->sendFromFeed(index, lane, std::move(p), std::move(c), &sent.code);
            return sent;
        },
        [weak] {
            if (const auto self = weak.lock()) self->heard();
        },
        [weak](const QVNasRequestInfoPtr &request) {
            if (const auto self = weak.lock()) self->cancelRequest(request);
        });
    // Trying the device again after it failed: one request until it answers.
    if (m_plan.probe) m_feed->probeFirst();
    // The files earlier tries stopped at, or that the device sat on, hold back none of the others.
    if (!m_plan.passOver.isEmpty()) {
        std::vector<int64_t> over;
        for (qsizetype i = std::max<int64_t>(m_runIndex, 0); i < m_pathArray.size(); ++i)
            if (const QVNasFileInfoPtr &f = m_pathArray.at(i).fileInfo;
                f && m_plan.passOver.contains(f->path))
                over.push_back(i);
        m_feed->passOver(over);
    }
    // What the job's earlier runs left known past the first file not booked (those that arrived whole, those
    // set aside) ends as soon as the run reaches it: it counts as ended from the start, in the files left and
    // the bytes.
    if (!m_plan.arrived.isEmpty() || !m_plan.setAside.isEmpty())
        for (qsizetype i = m_runIndex + 1; i < m_pathArray.size(); ++i) {
            const QVNasFileInfoPtr &f = m_pathArray.at(i).fileInfo;
            if (!f) continue;
            if (m_plan.arrived.contains(f->path))
                m_ends.put(i, 0, -1, static_cast<int64_t>(f->size));
            else if (const auto aside = m_plan.setAside.constFind(f->path);
                     aside != m_plan.setAside.constEnd())
                m_ends.put(i, aside.value(), -1, 0);
        }
}

bool QVTransportFileRunner::isOneBlock(int64_t index) const {
    const QVFolderTaskFileEntry &entry = m_pathArray.at(index);
    return entry.fileInfo && static_cast<int64_t>(entry.fileInfo->size) <= kOneBlockBytes;
}

QVNasRequestInfoPtr QVTransportFileRunner::sendFromFeed(int64_t index, const QVNasLane &lane,
                                                        QVNasTransportProgressBlock progress,
                                                        QVNasCompletionBlock completion, int64_t *code) {
    const QVFolderTaskFileEntry &entry = m_pathArray.at(index);  // the list is not changed while a feed runs
    if (const auto aside =
            entry.fileInfo ? m_plan.setAside.constFind(entry.fileInfo->path) : m_plan.setAside.constEnd();
        aside != m_plan.setAside.constEnd()) {
        *code = aside.value();  // its job set it aside: the device cut it, or sat on it, on every try
        return nullptr;
    }
    if (entry.fileInfo && m_plan.arrived.contains(entry.fileInfo->path)) {
        *code = 0;  // an earlier run's, whole
        return nullptr;
    }
    if (m_wholeChecksLeft.load(std::memory_order_relaxed) > 0) {
        if (isWholeAtTarget(entry)) {
            *code = 0;  // nothing sent, nothing to cancel
            return nullptr;
        }
        m_wholeChecksLeft.fetch_sub(1, std::memory_order_relaxed);
    }
    return sendFile(entry, lane, std::move(progress), std::move(completion), code);
}

bool QVTransportFileRunner::HeldEnds::settles(int64_t code) {
    return code == 0 || (code != kCancelCode && !qvIsTransientCode(code));
}

void QVTransportFileRunner::HeldEnds::count(const End &end, int64_t size, int sign) {
    if (!settles(end.first)) return;
    m_settled += sign;
    if (end.first == 0) m_arrivedBytes += sign * size;
}

bool QVTransportFileRunner::HeldEnds::put(int64_t index, int64_t code, int64_t bytes, int64_t size) {
    bool arrives = code == 0;
    if (const auto was = m_all.find(index); was != m_all.end()) {
        arrives = arrives && was->second.first != 0;
        count(was->second, m_sizes[index], -1);
    }
    m_all[index] = {code, bytes};
    if (code == 0)
        m_sizes[index] = size;
    else
        m_sizes.erase(index);
    count(m_all[index], size, 1);
    return arrives;
}

const QVTransportFileRunner::HeldEnds::End *QVTransportFileRunner::HeldEnds::find(int64_t index) const {
    const auto it = m_all.find(index);
    return it == m_all.end() ? nullptr : &it->second;
}

void QVTransportFileRunner::HeldEnds::take(int64_t index) {
    const auto it = m_all.find(index);
    if (it == m_all.end()) return;
    count(it->second, m_sizes[index], -1);
    m_sizes.erase(index);
    m_all.erase(it);
}

int64_t QVTransportFileRunner::aheadBytes() const {
    // (A file heard arriving has no entry in m_bytes: its size counts in the ends' sum.)
    int64_t sum = m_ends.arrivedBytes();
    for (const auto &[index, bytes] : m_bytes)
        if (index > m_runIndex) sum += bytes;
    return sum;
}

void QVTransportFileRunner::countLeft() {
    if (!m_folder) return;
    const int64_t next = std::max<int64_t>(m_runIndex, 0);
    m_folder->runLeft = std::max<int64_t>(m_pathArray.size() - next - m_ends.settled(), 0);
}

void QVTransportFileRunner::arrivedAhead() {
    bytesMoved();
    if (m_task->taskStatus == QVTransportTaskStatusFinish) return;
    m_task->taskStatus = QVTransportTaskStatusTransport;
    if (m_sumContentLength > 0)
        growProgress(static_cast<double>(m_currentContentLength + aheadBytes()) /
                     static_cast<double>(m_sumContentLength));
    reportProgress();
}

void QVTransportFileRunner::heard() {
    if (m_closed) return;
    QVFileFeed::Taken t = m_feed->take();
    for (const QVFileFeed::First &f : t.firsts) attemptStartsAt(f.index, f.bytes, f.held);
    const int64_t left = m_ends.settled();
    bool arrived = false;
    for (const QVFileFeed::End &e : t.ends) {
        const QVNasFileInfoPtr &file = m_pathArray.at(e.index).fileInfo;
        const bool arrives =
            m_ends.put(e.index, e.code, e.bytes, file ? static_cast<int64_t>(file->size) : 0);
        if (e.first >= 0) attemptStartsAt(e.index, e.first, e.firstHeld);
        if (e.code == 0) {
            // Its size counts now, in what moved and in what the device holds.
            m_bytes.erase(e.index);
            m_checked.erase(e.index);
            m_heldKnown = m_heldKnown || arrives;
        }
        arrived = arrived || (arrives && e.index != m_runIndex);
        if (qvIsTransientCode(e.code) && e.silentMs >= kWaitedOutMs && e.bytes <= startOf(e.index))
            m_waitedOut.insert(e.index);
    }
    for (const auto &[index, bytes] : t.bytes) {
        int64_t &was = m_bytes[index];
        if (bytes != was) bytesMoved();
        was = bytes;
    }
    // The current file's bytes, unless it ended meanwhile (its end is booked below).
    if (const auto b = m_bytes.find(m_runIndex); b != m_bytes.end() && !m_ends.find(m_runIndex))
        setTransportTaskProgress(b->second);
    while (!m_closed) {
        const HeldEnds::End *end = m_ends.find(m_runIndex);
        if (!end) break;
        const auto [code, bytes] = *end;
        // A file that failed a try before failed on the road again: the run stops once the others it still
        // sends have ended (they show that the device serves them, and arrive meanwhile).
        if (qvIsTransientCode(code) && m_feed->sendsPast(m_runIndex)) break;
        m_ends.take(m_runIndex);
        if (bytes >= 0) m_currentFileContentLength = bytes;
        bookResult(code);
    }
    // A file not passed over failed on the road while only files the device sits on are still out before
    // it: the run stops at that file now, not once their time-outs have come (they are passed over again).
    if (const int64_t cut = m_closed ? -1 : m_feed->haltedBesideSilent(); cut > m_runIndex) {
        if (const HeldEnds::End *end = m_ends.find(cut); end && qvIsTransientCode(end->first)) {
            stopForDevice(end->first, cut);
            return;
        }
    }
    noteHeld();
    if (!m_closed) {
        countLeft();
        if (arrived)
            arrivedAhead();
        else if (m_ends.settled() != left)
            reportProgress();  // a file past the one tried failed for good: one fewer to come
    }
    // What the bookings allow is sent by a worker; its ends come back here.
    if (!m_closed) m_feed->booked(std::max<int64_t>(m_runIndex, 0));
}

void QVTransportFileRunner::stopForDevice(int64_t code, int64_t at) {
    // The road to the device failed, not the file: the run stops with the task waiting for the device, this
    // file and the ones after it as they are. Its job decides when it goes again (at once after a cut that
    // kept something, else after its growing pause).
    if (at < 0) at = m_runIndex;
    QVT_LOG_INFO(QStringLiteral("task %1: file %2 ended with %3 on the road to the device; the run stops "
                                "(kept: %4, held by its disk: %5)")
                     .arg(m_task->task_id)
                     .arg(at)
                     .arg(code)
                     .arg(m_kept)
                     .arg(m_end.diskHeld));
    m_end.roadCode = code;
    m_end.waitedOut = m_waitedOut.contains(at);
    std::set<int64_t> failed = m_waitedOut;
    failed.insert(at);
    // A request still out that got nothing for as long is sat on as well (the device's silence ends each
    // one on its own, a moment apart): left out, it would take a place beside this file in the next try.
    for (const int64_t i : m_feed->silentFor(kWaitedOutMs)) failed.insert(i);
    for (const auto &[index, end] : m_ends.all())
        if (qvIsTransientCode(end.first)) failed.insert(index);
    for (const int64_t i : failed)
        if (i >= 0 && i < m_pathArray.size() && m_pathArray.at(i).fileInfo)
            m_end.failedOnRoad.insert(m_pathArray.at(i).fileInfo->path);
    if (at >= 0 && at < m_pathArray.size() && m_pathArray.at(at).fileInfo) {
        m_end.file = m_pathArray.at(at).fileInfo->path;
        m_end.fileName = m_pathArray.at(at).fileInfo->name;
    }
    // Files past it that arrived before the stop: the device delivered them (or an earlier run did).
    for (const auto &[index, end] : m_ends.all())
        if (index > m_runIndex && end.first == 0) ++m_standing;
    noteHeld();
    // A small download is fetched whole, without a partial file: nothing of the cut attempt stays on the
    // disk, and the row says so while it waits (the run's floor: none moved).
    if (!m_folder && m_task->taskType == QVTransportTaskTypeDownload &&
        m_sumContentLength <= kWholeDownloadBytes)
        m_task->taskProgress = kQVProgressFloor;
    // What left for the device may never have reached it: an upload that waits shows (and resumes from the
    // figure of) what the device's last check said it holds, not what was sent. Always that figure: the
    // bytes sent, counted in single precision, could read a hair below it when nothing had left past it.
    if (m_task->taskType == QVTransportTaskTypeUpload && m_task->taskHeldProgress >= 0)
        m_task->taskProgress = m_task->taskHeldProgress > 0 ? m_task->taskHeldProgress : kQVProgressFloor;
    stop(QVTransportTaskStatusWait, true);
}

void QVTransportFileRunner::whenRequestsEnded(std::function<void()> done) {
    if (m_feed)
        m_feed->whenDrained(std::move(done));
    else
        plat::MainQueue::post(std::move(done));
}

QSet<QString> QVTransportFileRunner::arrivedUnbooked() const {
    return arrivedUnbookedLater()();
}

std::function<QSet<QString>()> QVTransportFileRunner::arrivedUnbookedLater() const {
    return [early = m_arrivedUnbooked, feed = m_closed ? m_feed : nullptr, paths = m_pathArray] {
        std::vector<int64_t> indexes = early;
        if (feed) {
            const std::vector<int64_t> late = feed->endedWholeUntaken();
            indexes.insert(indexes.end(), late.begin(), late.end());
        }
        QSet<QString> out;
        for (const int64_t i : indexes)
            if (i >= 0 && i < paths.size() && paths.at(i).fileInfo) out.insert(paths.at(i).fileInfo->path);
        return out;
    };
}

QSet<QString> QVTransportFileRunner::failedOnRoadUnheard() const {
    QSet<QString> out;
    if (!m_closed || !m_feed) return out;
    for (const int64_t i : m_feed->endedOnRoadUntaken())
        if (i >= 0 && i < m_pathArray.size() && m_pathArray.at(i).fileInfo)
            out.insert(m_pathArray.at(i).fileInfo->path);
    return out;
}

void QVTransportFileRunner::attemptStartsAt(int64_t index, int64_t bytes, bool held) {
    noteResumePoint(index, bytes);
    if (bytes < 0) return;
    m_starts[index] = bytes;
    if (m_task->taskType == QVTransportTaskTypeUpload) {
        // An upload's bytes move from its first report.
        if (!m_bytes.contains(index)) m_bytes[index] = bytes;
        // That report is the device's check's answer (what it holds of the file) when the SDK says so: it
        // reports that before any byte goes when the check found something to resume from. Any other first
        // report is its first block's, which says nothing of what the device holds.
        if (!held) return;
        m_checked[index] = bytes;
    }
    m_heldKnown = true;
}

int64_t QVTransportFileRunner::startOf(int64_t index) const {
    if (m_task->taskType != QVTransportTaskTypeUpload) return 0;
    const auto it = m_starts.find(index);
    return it == m_starts.end() ? 0 : it->second;
}

int64_t QVTransportFileRunner::heldBytes() const {
    int64_t sum = m_currentContentLength + m_ends.arrivedBytes();
    for (const auto &[index, held] : m_checked)
        if (index >= m_runIndex) sum += held;
    return sum;
}

void QVTransportFileRunner::noteHeld() {
    // Until this run hears the device's check or books a file, the last run's figure holds (none before a
    // first check: the row shows what was sent). Then what the device says, less too (it dropped a partial).
    if (!m_heldKnown || m_task->taskType != QVTransportTaskTypeUpload || m_sumContentLength < 1) return;
    m_task->taskHeldProgress =
        std::clamp(static_cast<double>(heldBytes()) / static_cast<double>(m_sumContentLength), 0.0, 1.0);
}

void QVTransportFileRunner::noteResumePoint(int64_t index, int64_t bytes) {
    // A request's first report tells where its transfer started (the SDK reports per block from there):
    // past the furthest start of the file's earlier attempts, something stayed since (the partial file
    // grew, the device holds more of the upload). Bytes that came and were dropped start nowhere further.
    if (index < 0 || index >= m_pathArray.size() || !m_pathArray.at(index).fileInfo) return;
    if (!m_resumeNoted.insert(index).second) return;  // this run's first request of the file only
    const QString key = m_pathArray.at(index).fileInfo->path;
    const auto it = m_task->retryResumeMarks.find(key);
    if (it == m_task->retryResumeMarks.end()) {
        m_task->retryResumeMarks.insert(key, bytes);
        return;
    }
    if (bytes > it.value()) {
        m_kept = true;
        it.value() = bytes;
    }
}

void QVTransportFileRunner::bytesMoved() {
    m_lastMovedMs = plat::Clock::monotonicMs();
    m_task->taskWait = m_task->taskWait.moved();  // the next report carries the rate again
}

void QVTransportFileRunner::setTransportTaskProgress(int64_t bytes) {
    if (m_closed) return;
    const bool attemptStarts = !m_haveStartSize;
    if (!m_haveStartSize || m_startSize > bytes) {
        // The file's first report, or the SDK started the file again.
        if (!m_haveStartSize && m_isOperateErrorList && m_runIndex >= 0 && m_runIndex < m_pathArray.size())
            m_currentContentLength -= m_pathArray.at(m_runIndex).alreadySize;  // now part of `bytes`
        m_startSize = bytes;
        m_haveStartSize = true;
    }
    m_currentFileContentLength = bytes;
    if (m_task->taskStatus == QVTransportTaskStatusFinish) return;
    const double p =
        m_sumContentLength < 1
            ? 0.0
            : static_cast<double>(static_cast<float>(bytes + aheadBytes() + m_currentContentLength) /
                                  static_cast<float>(m_sumContentLength));
    m_task->taskStatus = QVTransportTaskStatusTransport;
    if (attemptStarts && !m_folder)
        // A file's attempt starts where the disk or the device stands (a partial, the ranges the device
        // holds), which may be less than an earlier attempt reached: the row follows it.
        m_task->taskProgress = p > 0 ? std::min(p, 1.0) : kQVProgressFloor;
    else
        growProgress(p);
    if (m_taskTimeCount < 1) m_averageSpeed = bytes - m_startSize;
    m_task->taskTransportSpeed = m_averageSpeed;
    m_task->taskResidueTimeStr = QVPrivateTools::getTimeWithBootTime(m_residueTime);
    reportProgress();
}

namespace {
std::atomic<int64_t> g_reportIntervalMs{QVTransportFileRunner::kReportIntervalMs};
}  // namespace

void QVTransportFileRunner::setTimeoutMs(int64_t ms) {
    g_timeoutMs = ms > 0 ? ms : kTimeoutMs;
}

void QVTransportFileRunner::setReportIntervalMs(int64_t ms) {
    g_reportIntervalMs = std::max<int64_t>(ms, 0);
    QVFileFeed::setFrameMs(std::min(ms, QVFileFeed::kFrameMs));  // every end reported: heard at once too
}

void QVTransportFileRunner::reportProgress() {
    // Every report becomes a row update in the transfer list: at most one per interval, the latest state
    // following when the interval ends (a folder of small files reports well over a thousand a second).
    const int64_t t = plat::Clock::monotonicMs(), interval = g_reportIntervalMs;
    if (!m_haveReported || t - m_lastReportMs >= interval) {
        m_pendingReport.cancel();
        m_haveReported = true;
        m_lastReportMs = t;
        report();
        return;
    }
    if (m_pendingReport.isActive()) return;
    std::weak_ptr<QVTransportFileRunner> weak = weak_from_this();
    m_pendingReport = plat::Scheduler::current().after(interval - (t - m_lastReportMs), nullptr, [weak] {
        auto self = weak.lock();
        if (!self || self->m_closed) return;
        self->m_lastReportMs = plat::Clock::monotonicMs();
        self->report();
    });
}

void QVTransportFileRunner::bookFailure(const QVFolderTaskFileEntry &entry, int64_t code, int64_t bytes) {
    if (!m_folder) {
        m_task->taskErrorCode = code;
        return;
    }
    QVFolderTaskFileEntry failed = entry;  // the table's entry stays as it is
    failed.hasError = true;
    failed.errorCode = code;
    failed.alreadySize = bytes;
    m_folder->errorFileInfos.append(failed);
}

void QVTransportFileRunner::operateNextFileWithCode(int64_t code) {
    if (code == kStartCode && !m_closed) startTaskSpeedTimer();
    bookResult(code);
    heard();  // ends already heard for the files now due; the feed sends from the first not booked
}

void QVTransportFileRunner::bookResult(int64_t code) {
    const int64_t fileBytes = m_currentFileContentLength;
    m_bytes.erase(m_runIndex);
    if (m_closed) return;
    if (code == kCancelCode) {
        // A cancel nobody here asked for (the SDK stopping at logout): the task waits for the next start
        // and the scheduler learns that this runner is gone.
        QVT_LOG_INFO(
            QStringLiteral("%1文件，120008通过了过滤, 文件名为：%2")
                .arg(QString::fromUtf8(directionName()),
                     m_runIndex >= 0 && m_runIndex < m_pathArray.size() && m_pathArray.at(m_runIndex).fileInfo
                         ? m_pathArray.at(m_runIndex).fileInfo->name
                         : QString()));
        stop(QVTransportTaskStatusWait);
        return;
    }
    if (qvIsTransientCode(code) && m_runIndex >= 0 && m_runIndex < m_pathArray.size()) {
        // The road to the device failed, not the file: nothing is booked against it, and neither it nor a
        // file after it counts as failed.
        stopForDevice(code);
        return;
    }
    m_starts.erase(m_runIndex);  // booked, or sent again from where the device then says
    m_checked.erase(m_runIndex);
    if (code > 0 && m_runIndex >= 0 && m_runIndex < m_pathArray.size() && m_restartedIndex != m_runIndex &&
        restartAfter(code, m_pathArray.at(m_runIndex))) {
        m_restartedIndex = m_runIndex;
        fileStarts();
        m_currentFileContentLength = 0;
        m_feed->again(m_runIndex);
        return;
    }
    if (code != kStartCode && m_runIndex >= 0 && m_runIndex < m_pathArray.size()) {
        const QVFolderTaskFileEntry &entry = m_pathArray.at(m_runIndex);
        if (m_folder && !m_isOperateErrorList) {
            if (m_folder->freeCount < 1)
                m_folder->freeCount = m_pathArray.size() - m_runIndex - 1;
            else
                m_folder->freeCount -= 1;
        }
        const int64_t size = entry.fileInfo ? static_cast<int64_t>(entry.fileInfo->size) : 0;
        // The file ended: where its attempts started no longer matters.
        if (entry.fileInfo) m_task->retryResumeMarks.remove(entry.fileInfo->path);
        m_heldKnown = true;
        if (code == 0) {
            m_kept = true;
            ++m_standing;
            m_task->taskWait = m_task->taskWait.served();
            fileDone(entry);
            m_currentContentLength += size;
            if (m_folder) {
                m_folder->alreadySize += size;
            } else {
                m_task->taskStatus = QVTransportTaskStatusFinish;
                m_task->taskErrorCode = 0;
            }
        } else {
            // Every other code is a failure: device and cloud results, -1, socket errors, a refused name.
            m_currentContentLength += std::max<int64_t>(fileBytes, 0);
            bookFailure(entry, code, code > 0 ? fileBytes : 0);
            fileFailed(entry);
        }
        storeFileEnd(entry, code);
        reportBooked();
    }
    m_runIndex += 1;
    if (m_runIndex >= m_pathArray.size()) {
        operateFinish();
        return;
    }
    fileStarts();
    const auto b = m_bytes.find(m_runIndex);  // sent ahead: what it moved so far
    m_currentFileContentLength = b != m_bytes.end() ? b->second : 0;
}

bool QVTransportFileRunner::growProgress(double p) {
    p = std::min(p, 1.0);
    // Progress only grows; the floor (nothing known moved) gives way to any real figure, also one below it.
    const bool floor = m_task->taskProgress == kQVProgressFloor;
    if (floor ? p <= 0 : p <= m_task->taskProgress) return false;
    m_task->taskProgress = p;
    return true;
}

void QVTransportFileRunner::reportBooked() {
    // Files too small for progress of their own move the task's progress as they are booked.
    if (m_task->taskStatus == QVTransportTaskStatusFinish || m_sumContentLength < 1) return;
    const double p = std::min(static_cast<double>(static_cast<float>(m_currentContentLength) /
                                                  static_cast<float>(m_sumContentLength)),
                              1.0);
    if (!growProgress(p)) return;
    m_task->taskStatus = QVTransportTaskStatusTransport;
    reportProgress();
}

// A folder's file ends are gathered and stored together, one transaction per store interval on the task
// database's lane (the store hands them to the queue): its counters in the task row, failures (and a
// retried file's arrival) in the file rows. A run killed before a store resumes after the last file stored;
// the files that had arrived since stand whole at their target (downloads: isWholeAtTarget) or whole on the
// device (uploads: its check names nothing missing), so none is sent again.
void QVTransportFileRunner::storeFileEnd(const QVFolderTaskFileEntry &entry, int64_t code) {
    if (!m_folder || !m_folder->isInsertDatabase || m_task->task_id <= 0) return;
    if (code != 0 && !m_folder->errorFileInfos.isEmpty())
        m_unstoredFailures.append(m_folder->errorFileInfos.last());
    else if (code == 0 && m_isOperateErrorList && entry.fileInfo)
        m_unstoredArrivals.append(entry.fileInfo->cacheName());
    m_unstoredEnds = true;
    if (m_pendingStore.isActive()) return;
    std::weak_ptr<QVTransportFileRunner> weak = weak_from_this();
    m_pendingStore = plat::Scheduler::current().after(kStoreIntervalMs, nullptr, [weak] {
        if (auto self = weak.lock(); self && !self->m_closed) self->storeFileEnds();
    });
}

void QVTransportFileRunner::storeFileEnds() {
    m_pendingStore.cancel();
    if (!std::exchange(m_unstoredEnds, false)) return;
    m_folder->taskId = m_task->task_id;
    m_task->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*m_folder);
    QVFolderStore ends;
    ends.taskId = m_task->task_id;
    ends.failed = QVFolderFileRow::of(std::exchange(m_unstoredFailures, {}));
    ends.arrived = std::exchange(m_unstoredArrivals, {});
    ends.item = m_task->serializationData;
    ends.progress = m_task->taskProgress;
    // Each store goes to the queue behind the ones before it, and the runner's last one before its last
    // report: nothing of this runner lands after its end.
    if (m_store) m_store(std::move(ends), m_closed);
}

void QVTransportFileRunner::storeFolderState() {
    if (m_folder->isInsertDatabase && m_task->task_id > 0) {
        // The file rows are current (written when the folder was scanned, kept by every file's end): only
        // the counters in the task row change, which the report stores. Rewriting every row here held the
        // main thread for half a second on a 50,000-file folder.
        m_folder->taskId = m_task->task_id;
        m_task->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*m_folder);
        return;
    }
    // Not stored yet: the rows go with the report that stores the row.
    if (std::optional<QVFolderRowsToStore> rows = m_task->archiveTaskOperateInfo(m_folder); rows && m_store)
        m_store(QVFolderStore::ofRows(m_task->task_id, *rows), m_closed);
}

void QVTransportFileRunner::operateFinish() {
    m_closed = true;
    countLeft();
    if (m_feed) m_feed->close();  // every file booked: nothing is under way
    stopTaskSpeedTimer();
    m_pendingReport.cancel();  // the final report carries the latest state
    bool failed = false;
    if (m_folder) {
        storeFileEnds();
        failed = !m_folder->errorFileInfos.isEmpty() || m_task->taskErrorCode == kRefusedCode;
        if (failed) storeFolderState();
    } else {
        failed = m_task->taskErrorCode != 0 || m_pathArray.isEmpty();
    }
    m_task->taskStatus = failed ? QVTransportTaskStatusFail : QVTransportTaskStatusFinish;
    if (!failed) {
        m_task->taskProgress = 1.0;
        m_task->taskFinishDate = QDateTime::currentSecsSinceEpoch();
    }
    ended();
}

void QVTransportFileRunner::stop(int64_t status, bool forDevice) {
    if (m_closed) return;
    m_closed = true;
    countLeft();
    for (const auto &[index, end] : m_ends.all())
        if (end.first == 0) m_arrivedUnbooked.push_back(index);
    stopTaskSpeedTimer();
    m_pendingReport.cancel();
    m_task->taskStatus = status;
    m_task->taskWait = forDevice ? QVTaskWait::device() : QVTaskWait{};
    if (m_folder) {
        storeFileEnds();
        if (m_isOperateErrorList) {
            // A retry stopped part-way: the failures not tried again stay booked for the next start.
            for (int64_t i = std::max<int64_t>(m_runIndex, 0); i < m_pathArray.size(); ++i)
                m_folder->errorFileInfos.append(m_pathArray.at(i));
        }
        if (m_task->taskProgress > 0 || m_isOperateErrorList) storeFolderState();
    }
    ended();
    // The requests not started are taken back from the lane (nothing of this runner starts any more), the
    // ones under way are cancelled; what they answer after this changes nothing here (a file heard whole
    // then is not sent again: arrivedUnbooked). A small download whose every byte came is not cancelled: the
    // SDK places it once its reply is read, and a cancel then would drop it, to be fetched again.
    if (m_feed) {
        const bool download = m_task->taskType == QVTransportTaskTypeDownload;
        const std::vector<QVNasRequestInfoPtr> underWay =
            m_feed->close([this, download](int64_t index, int64_t bytes) {
                const QVNasFileInfoPtr &f = m_pathArray.at(index).fileInfo;
                const auto size = f ? static_cast<int64_t>(f->size) : -1;
                return download && size > 0 && size <= kWholeDownloadBytes && bytes >= size;
            });
        if (!underWay.empty())
            QVT_LOG_INFO(QStringLiteral("停止%1任务，taskId：%2 runIndex：%3 under way: %4")
                             .arg(QString::fromUtf8(directionName()))
                             .arg(m_task->task_id)
                             .arg(m_runIndex)
                             .arg(underWay.size()));
        for (const QVNasRequestInfoPtr &r : underWay) cancelRequest(r);
    }
}

void QVTransportFileRunner::ended() {
    report();
    m_completion = nullptr;
    m_end.status = m_task->taskStatus;
    m_end.kept = m_kept;
    m_end.answered = m_feed && m_feed->answered();
    m_end.arrived = m_standing;
    if (auto done = std::exchange(m_plan.ended, nullptr)) done(m_end);
}

void QVTransportFileRunner::report() {
    if (m_completion) m_completion(m_task);
}

void QVTransportFileRunner::startTaskSpeedTimer() {
    fileStarts();
    std::weak_ptr<QVTransportFileRunner> weak = weak_from_this();
    m_taskSpeedTimer = plat::Scheduler::current().every(1000, nullptr, [weak] {
        if (auto self = weak.lock()) self->taskSpeedTimerMethod();
    });
}

namespace {
// A run's wait once a file of it starts or its timer stops: a try of the device stays one until bytes move; a
// stop of its bytes, or a wait for the road an earlier run left, is over.
QVTaskWait runsOn(const QVTaskWait &wait) {
    return wait.kind == QVTaskWait::Kind::Device ? QVTaskWait{} : wait.stallOver();
}
}  // namespace

void QVTransportFileRunner::stopTaskSpeedTimer() {
    m_taskSpeedTimer.cancel();
    m_task->taskWait = runsOn(m_task->taskWait.diskOver());
}

bool QVTransportFileRunner::diskHeld() const {
    if (!m_feed || !m_storage) return false;
    for (const QVNasRequestInfoPtr &r : m_feed->underWay())
        if (m_storage->qvNasDiskWaitMs(r) >= kDiskHeldMs) return true;
    return false;
}

void QVTransportFileRunner::fileStarts() {
    m_taskTimeCount = 0;
    m_startSize = 0;
    m_haveStartSize = false;
    m_lastMovedMs = plat::Clock::monotonicMs();
    m_task->taskWait = runsOn(m_task->taskWait);
}

void QVTransportFileRunner::taskSpeedTimerMethod() {
    if (m_closed) {
        stopTaskSpeedTimer();
        return;
    }
    // A request silent for the time-out ends as if the device had stopped answering; its cancel goes out.
    // One its own disk holds waits for the disk, however long, and the row says so.
    bool diskHeld = false;
    if (m_feed) {
        QVNasStorageService &service = storage();
        const auto held = [&service, &diskHeld](const QVNasRequestInfoPtr &r) {
            const bool h = service.qvNasDiskWaitMs(r) >= kDiskHeldMs;
            diskHeld = diskHeld || h;
            return h;
        };
        for (const QVNasRequestInfoPtr &r : m_feed->expire(g_timeoutMs.load(), kQVTimedOutCode, held))
            cancelRequest(r);
    }
    if (m_closed) return;
    if (diskHeld) m_end.diskHeld = true;
    const bool diskWasHeld = m_task->taskWait.kind == QVTaskWait::Kind::Disk;
    if (diskHeld != diskWasHeld) {
        m_task->taskWait = diskHeld ? QVTaskWait::disk(m_task->taskWait) : m_task->taskWait.diskOver();
        if (!diskHeld) {
            m_lastMovedMs = plat::Clock::monotonicMs();  // the device's stall counts from now
            // The rate and the time left count from the disk's answer: its hang is no time of the transfer.
            m_taskTimeCount = 0;
            m_startSize = m_currentFileContentLength;
        }
        m_pendingReport.cancel();
        m_lastReportMs = plat::Clock::monotonicMs();
        report();
    }
    // While the disk holds the run (and in the second it answered), no second counts towards its rate.
    if (diskHeld || diskWasHeld) return;
    m_taskTimeCount += 1;
    // No bytes for a while: the row says that the task waits for the device, at once (its rate and time
    // left no longer hold; a report would otherwise come only with the next bytes). While its own disk
    // holds it, the wait is the disk's, and the device's stall counts from the disk's answer.
    if (!m_task->taskWait.standsStill() && m_task->taskStatus == QVTransportTaskStatusTransport &&
        plat::Clock::monotonicMs() - m_lastMovedMs >= kStallMs) {
        m_task->taskWait = QVTaskWait::stalled(m_task->taskWait);
        m_pendingReport.cancel();
        m_lastReportMs = plat::Clock::monotonicMs();
        report();
    }
    if (m_taskTimeCount % 3 != 0) return;
    m_averageSpeed = (m_currentFileContentLength - m_startSize) / m_taskTimeCount;
    if (m_averageSpeed > 0) {
        // The whole task's remaining bytes, not only the current file's.
        const int64_t left = m_sumContentLength - m_currentContentLength - m_currentFileContentLength;
        m_residueTime = std::max<int64_t>(left, 0) / m_averageSpeed;
    }
}
