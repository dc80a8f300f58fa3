/*
 * Copies or moves a list of entries into one folder on the device, as a chain of callbacks in
 * which each answer starts the next step. Folders are measured first, a copy then compares the
 * total with the free space, and after that the items go one by one: name check, request,
 * accounting, next item. m_runIndex names the item under way, and the steps that end an item add
 * its weight to m_weightDone before they move on. Steps reached through a signal or a posted call
 * test isRunning() first, since a kill may have come in between.
 */
#include "operations/QVOperateCopyToManage.h"

#include <algorithm>

#include "jobs/QVExistsJob.h"
#include "jobs/QVRequestJob.h"
#include "listing/QVSelectPathRules.h"
#include "model/QVFileAttributeInfo.h"
#include "model/QVNasPathInfo.h"
#include "platform/Log.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"

namespace {

QString words(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// Adds the slash only where the folder has none at its end: "/dst" and "/dst/" both give
// "/dst/a.txt", and the root gives "/a.txt".
QString joined(const QString &folder, const QString &name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

using AttributeJob = QVRequestJob<QVFileAttributeInfoPtr>;
using SpaceJob = QVRequestJob<QVNasDeviceUserSpaceInfoPtr>;

}  // namespace

// Null entries are dropped here, so later steps read m_items without a check; a null target
// becomes an empty entry, whose empty path is later read as the root. Files come first and
// m_firstFolder marks the border between the two kinds. Files are counted and sized at once,
// folders add their share in folderMeasured().
QVCopyMoveJob::QVCopyMoveJob(bool move, const QList<QVFileInfoPtr> &files,
                             const QList<QVFileInfoPtr> &folders, const QVFileInfoPtr &target,
                             QObject *parent)
    : QVCompositeJob(parent), m_isMove(move), m_target(target ? target : std::make_shared<QVFileInfo>()) {
    for (const auto &f : files)
        if (f) m_items.append(f);
    m_firstFolder = int(m_items.size());
    for (const auto &f : folders)
        if (f) m_items.append(f);
    setQueueLimit(kMaxAttributeRequests);
    m_fileSum = m_firstFolder;
    for (int i = 0; i < m_firstFolder; ++i) m_taskSize += int64_t(m_items[i]->size);
}

QVCopyMoveJob::~QVCopyMoveJob() = default;

QVNasStorageServicePtr QVCopyMoveJob::storage() const {
    return m_storage ? m_storage : QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
}

QVNasDeviceUserServicePtr QVCopyMoveJob::deviceUser() const {
    return m_deviceUser ? m_deviceUser : QVSingletonInterfaceManage::sharedManager().qvNasDeviceUserService();
}

void QVCopyMoveJob::doStart() {
    if (!isRunning()) return;  // killed from its started() handler
    // The rest runs after start() has returned, as every later report does.
    mainPoster()([this] { measureFolders(); });
}

// Folders are measured with at most kMaxAttributeRequests requests open (the queued subjobs' limit), in
// selection order; each folder once.
void QVCopyMoveJob::measureFolders() {
    if (!isRunning()) return;
    // With no folder there is no answer to wait for, so the next step has to be called directly.
    if (m_firstFolder >= m_items.size()) return measured();
    for (int index = m_firstFolder; index < m_items.size(); ++index) {
        const QVFileInfoPtr folder = m_items[index];
        const QVNasStorageServicePtr service = storage();
        auto *job = new AttributeJob(
            [service, folder](QVJobDone done, std::function<void(qint64, qint64)>) {
                return service->qvNasGetFileAttrWithPathInfo(
                    QVNasPathInfo::sharePath(folder->path, folder->userId), std::move(done));
            },
            [](const QVNasResponseInfoPtr &r) { return qvReplyData<QVFileAttributeInfoPtr>(r); });
        // Queued rather than started: of six folders four are asked at once and two wait for a
        // place. The index travels with the callback because the answers may come in another
        // order.
        run(
            job, [this, job, index](int64_t) { folderMeasured(index, job->batch()); }, true);
    }
}

// Negative figures count as zero so that they cannot shrink the totals. A file of 100 bytes and a
// folder of 10 bytes with 4 files give m_taskSize 110 and m_fileSum 5.
void QVCopyMoveJob::folderMeasured(int index, const QVFileAttributeInfoPtr &attr) {
    if (attr) {
        m_taskSize += std::max<int64_t>(attr->size, 0);
        m_folderFileCount.insert(index, std::max<int32_t>(attr->totalFileCount, 0));
        m_fileSum += std::max<int32_t>(attr->totalFileCount, 0);
    } else {
        // Unknown contents: the item request will tell; the folder still weighs one step of progress.
        m_folderFileCount.insert(index, 0);
    }
    // Each folder puts one entry into the map, also when its answer was empty, so the size reaches
    // the number of folders once, at the last answer. Without the entry for an unknown folder the
    // job would wait here for good.
    if (m_folderFileCount.size() == m_items.size() - m_firstFolder) measured();
}

void QVCopyMoveJob::measured() {
    if (m_isMove)
        operateNextFile();  // a move inside the device takes no new space
    else
        requestDiskFreeSize();
}

void QVCopyMoveJob::requestDiskFreeSize() {
    const QVNasDeviceUserServicePtr service = deviceUser();
    auto *job = new SpaceJob(
        [service](QVJobDone done, std::function<void(qint64, qint64)>) {
            return service->qvNasGetUserSpaceInfo(std::move(done));
        },
        [](const QVNasResponseInfoPtr &r) { return qvReplyData<QVNasDeviceUserSpaceInfoPtr>(r); });
    run(job, [this, job](int64_t code) { spaceAnswered(code, job->batch()); });
}

void QVCopyMoveJob::spaceAnswered(int64_t code, const QVNasDeviceUserSpaceInfoPtr &info) {
    // A success code that brought no data must still end as a failure, so kQVNoReplyCode takes its
    // place.
    if (!info) {
        // Not knowing the free space is not "no space": say what failed.
        finish(code != kQVSuccessCode ? code : kQVNoReplyCode,
               words("QV_Fileexplore_Operation_Space_Unknown"));
        return;
    }
    const int64_t disk = info->diskFreeSize;
    // An allocateSpace of 0 is read as no quota, and the disk figure is used. With 1000 allocated
    // and 900 used the quota leaves 100, so 200 bytes are refused in the private space even with
    // 10000 free on the disk.
    const int64_t quota = info->allocateSpace != 0 ? info->allocateSpace - info->usedSpace : disk;
    const int64_t free = m_target->userId == QVSingletonData::sharedManager().privateUserId ? quota : disk;
    // Equal is enough: 500 bytes fit into 500 free. A space over its quota gives a negative
    // figure, which is refused here and shown as 0 in the message.
    if (free < m_taskSize) {
        finish(kQVNoUserSpaceCode,
               internationalizationCopywriterProcessing(
                   words("QV_Fileexplore_Operation_Warn_Tessera_No_Space"),
                   {QVPrivateTools::formattedFileSize(uint64_t(m_taskSize)),
                    QVPrivateTools::formattedFileSize(uint64_t(std::max<int64_t>(free, 0)))}));
        return;
    }
    operateNextFile();
}

// An empty or unmeasured folder weighs 1 though it added nothing to m_fileSum, so the weights can
// add up to more than the sum: one file and one empty folder make 2 of 1, which reportFraction()
// cuts to 1.
int64_t QVCopyMoveJob::weightOf(int index) const {
    if (index < m_firstFolder) return 1;
    return std::max<int64_t>(m_folderFileCount.value(index, 0), 1);
}

QString QVCopyMoveJob::itemTargetPath(const QVFileInfoPtr &item) const {
    return joined(m_target->path.isEmpty() ? QStringLiteral("/") : m_target->path, item->name);
}

// Opens the turn of the next item. m_runIndex starts at -1, so itemsStarted() goes out once, also
// for an empty selection, which then ends with success.
void QVCopyMoveJob::operateNextFile() {
    if (!isRunning()) return;
    // Cleared for each item, or an agreed replacement would decide the failure reason of the next
    // one.
    m_runReplaces = false;
    if (m_runIndex == -1) Q_EMIT itemsStarted();
    if (!isRunning()) return;
    ++m_runIndex;
    if (m_runIndex >= m_items.size()) {
        end();
        return;
    }
    // Set before the item is checked or sent, with the index already moved on, so that a kill or
    // time-out during this item still announces its folders.
    setChangedFolders(changedFolders());
    judgeFileIsExist();
}

// Settles whether the item under way may be sent: the own-folder case first, then the exists
// check, where success means that the name is there. The bucket has to match as well as the
// normalized path, since the same path in another space is another place.
void QVCopyMoveJob::judgeFileIsExist() {
    const QVFileInfoPtr item = m_items[m_runIndex];
    if (item->userId == m_target->userId &&
        QVSelectPathRules::normalized(itemTargetPath(item)) == QVSelectPathRules::normalized(item->path)) {
        // The target is the folder that holds the item: its name there is the item itself, which is
        // never replaced by itself. A move has nothing to do; a copy has no other name to go to.
        if (m_isMove) {
            m_skipped.append(item);
            m_weightDone += weightOf(m_runIndex);
            reportFraction(double(m_weightDone) / double(std::max<int64_t>(m_fileSum, 1)));
            // Posted instead of called, so that a long run of such items does not nest these two
            // methods ever deeper on the stack.
            mainPoster()([this] { operateNextFile(); });
            return;
        }
        QVF_LOG_INFO(QStringLiteral("copy/move: the target holds the item itself, item left out"));
        mainPoster()([this] { itemFailedUnsent(QVOperateItemFailure::OwnFolder); });
        return;
    }
    // Asked from a worker: the check's exchange runs on its caller's thread, and a device that stalls would
    // hold the window.
    auto *job = qvMakeExistsJob(storage(), QVNasPathInfo::sharePath(itemTargetPath(item), m_target->userId));
    const int index = m_runIndex;
    run(job, [this, item, index](int64_t code) {
        if (code != kQVSuccessCode) {
            startOperateData();
            return;
        }
        // The name is taken at the target: never overwrite without the owner's word.
        if (!m_conflict) {
            QVF_LOG_INFO(QStringLiteral("copy/move: the name is taken at the target, item left out"));
            itemFailedUnsent(QVOperateItemFailure::NameTaken);
            return;
        }
        // The handler may keep its answer function until after the job is deleted; the guarded
        // pointer turns such a late call into nothing.
        QPointer<QVCopyMoveJob> self(this);
        m_conflict(item, [self, index](QVOperateConflictChoice choice) {
            if (self) self->conflictAnswered(index, choice);
        });
    });
}

void QVCopyMoveJob::conflictAnswered(int index, QVOperateConflictChoice choice) {
    // An answer for an item no longer under way (or after the end) changes nothing.
    if (!isRunning() || index != m_runIndex) return;
    if (choice == QVOperateConflictReplace) {
        // Sent as for a new name: whether the old entry is replaced is the device's call.
        m_runReplaces = true;
        startOperateData();
    } else if (choice == QVOperateConflictFail) {
        itemFailedUnsent(QVOperateItemFailure::NameTaken);
    } else {
        itemSkipped();
    }
}

// The target handed to the device is the folder, not the item's new path as in the exists check.
void QVCopyMoveJob::startOperateData() {
    const QVFileInfoPtr item = m_items[m_runIndex];
    m_sent = true;
    m_runFilesDone = 0;
    const QVNasPathInfoPtr from = QVNasPathInfo::sharePath(item->path, item->userId);
    const QVNasPathInfoPtr to = QVNasPathInfo::sharePath(
        m_target->path.isEmpty() ? QStringLiteral("/") : m_target->path, m_target->userId);
    const QVNasStorageServicePtr service = storage();
    const bool move = m_isMove;
    auto *job = new QVOperationJob(
        [service, from, to, move](QVJobDone done, std::function<void(qint64, qint64)> progress) {
            // Reported on a worker: every report keeps the request alive; a running one carries figures.
            auto report = [progress](const QVNasRequestInfoPtr &, const QVNasOperateProgressInfoPtr &info) {
                if (info && info->operate_status == 1 && info->total_progress != 0)
                    progress(qint64(info->cur_progress), qint64(info->total_progress));
                else
                    progress(0, 0);
            };
            return move ? service->qvNasMoveToWithFromInfo(from, to, report, std::move(done))
                        : service->qvNasCopyToWithFromInfo(from, to, report, std::move(done));
        });
    job->setCancel([service](const QVNasRequestInfoPtr &request) {
        service->qvNasCancelOperateTaskWithRequest(request, [](const QVNasResponseInfoPtr &) {});
    });
    connect(job, &QVJob::progress, this, &QVCopyMoveJob::itemProgress);
    run(job, [this](int64_t code) { itemEnded(code); });
}

// Turns the figures of the item under way into the overall fraction; the (0, 0) reports have no
// total and stop at the first line. With one file done and a folder of 5000 files at 727 of 5000,
// m_runFilesDone becomes 727 and the fraction 728 of 5001.
void QVCopyMoveJob::itemProgress(qint64 cur, qint64 total) {
    if (!isRunning() || total <= 0) return;
    const double part = std::min(1.0, double(cur) / double(total));
    if (m_runIndex >= m_firstFolder)
        m_runFilesDone = int64_t(part * double(m_folderFileCount.value(m_runIndex, 0)));
    const double done = double(m_weightDone) + part * double(weightOf(m_runIndex));
    reportFraction(done / double(std::max<int64_t>(m_fileSum, 1)));
}

void QVCopyMoveJob::itemEnded(int64_t code) {
    const QVFileInfoPtr item = m_items[m_runIndex];
    // Back to zero before the success count grows, otherwise filesDone() would count the folder's
    // files twice.
    m_runFilesDone = 0;
    if (code == kQVSuccessCode) {
        m_succeeded.append(item);
        m_successCount += m_runIndex < m_firstFolder ? 1 : m_folderFileCount.value(m_runIndex, 0);
    } else {
        m_failed.append(item);
        // One reason for each failed item, in the same order, because failureReport() reads the
        // two lists by index.
        m_failReasons.append(m_runReplaces ? QVOperateItemFailure::NotReplaced
                                           : QVOperateItemFailure::Device);
        QVF_LOG_ERROR(
            QStringLiteral("copy/move: an item failed with code %1%2")
                .arg(code)
                .arg(m_runReplaces ? QStringLiteral(" (its name was taken at the target)") : QString()));
    }
    // A failed item is accounted for like a done one, so the progress reaches its end either way.
    m_weightDone += weightOf(m_runIndex);
    reportFraction(double(m_weightDone) / double(std::max<int64_t>(m_fileSum, 1)));
    operateNextFile();
}

void QVCopyMoveJob::itemFailedUnsent(QVOperateItemFailure reason) {
    if (!isRunning()) return;
    m_failed.append(m_items[m_runIndex]);
    m_failReasons.append(reason);
    m_weightDone += weightOf(m_runIndex);
    reportFraction(double(m_weightDone) / double(std::max<int64_t>(m_fileSum, 1)));
    operateNextFile();
}

// A skipped item is not entered in the failure lists, so a run that skips everything still ends
// with success.
void QVCopyMoveJob::itemSkipped() {
    m_skipped.append(m_items[m_runIndex]);
    m_weightDone += weightOf(m_runIndex);
    reportFraction(double(m_weightDone) / double(std::max<int64_t>(m_fileSum, 1)));
    operateNextFile();
}

QString QVCopyMoveJob::failureReport() const {
    return failureReport(m_isMove, m_failed, m_failReasons, m_items.size());
}

QString QVCopyMoveJob::failureReport(bool move, const QList<QVFileInfoPtr> &failed,
                                     const QList<QVOperateItemFailure> &reasons, qsizetype total) {
    if (failed.isEmpty()) return {};
    // The count where the lines alone do not tell it: some items went through, or not every failure is
    // listed.
    QStringList lines;
    // One failed item out of one needs no count. One of two does, and so do seven of seven, since
    // two of them are not listed.
    if (failed.size() < total || failed.size() > kReportedItems)
        lines << internationalizationCopywriterProcessing(
            words("QV_Remind_Operate_Part_Failed"), {QString::number(failed.size()), QString::number(total)});
    for (int i = 0; i < failed.size() && i < kReportedItems; ++i) {
        const char *key = move ? "QV_Remind_Operate_Item_Move_Failed" : "QV_Remind_Operate_Item_Copy_Failed";
        // A reason missing from a shorter list reads as Device, which keeps the general copy or
        // move text chosen above.
        switch (reasons.value(i, QVOperateItemFailure::Device)) {
            case QVOperateItemFailure::NotReplaced:
                key = "QV_Remind_Operate_Item_Not_Replaced";
                break;
            case QVOperateItemFailure::NameTaken:
                key = "QV_Remind_Operate_Item_Name_Taken";
                break;
            case QVOperateItemFailure::OwnFolder:
                key = "QV_Remind_Operate_Item_Own_Folder";
                break;
            case QVOperateItemFailure::Device:
                break;
        }
        lines << internationalizationCopywriterProcessing(words(key),
                                                          {failed[i] ? failed[i]->name : QString()});
    }
    if (failed.size() > kReportedItems)
        lines << internationalizationCopywriterProcessing(words("QV_Remind_Operate_Items_More"),
                                                          {QString::number(failed.size() - kReportedItems)});
    return lines.join('\n');
}

QString QVCopyMoveJob::cancelReport() const {
    return cancelReport(m_isMove, m_sent, filesDone(), m_fileSum);
}

QString QVCopyMoveJob::cancelReport(bool move, bool sent, int64_t done, int64_t total) {
    if (!sent) return words(move ? "QV_Remind_Move_Cancelled_None" : "QV_Remind_Copy_Cancelled_None");
    return internationalizationCopywriterProcessing(
        words(move ? "QV_Remind_Move_Cancelled" : "QV_Remind_Copy_Cancelled"),
        {QString::number(std::min(done, total)), QString::number(total)});
}

void QVCopyMoveJob::reportFraction(double fraction) {
    // Never backwards, never above 1.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction < m_lastFraction) fraction = m_lastFraction;
    m_lastFraction = fraction;
    Q_EMIT progress(qint64(fraction * double(kProgressScale) + 0.5), kProgressScale);
}

void QVCopyMoveJob::end() {
    if (m_failed.isEmpty())
        finish(kQVSuccessCode);
    else
        finish(kQVItemsFailedCode, failureReport());
}

// Counts the items up to and including the one under way, which may already have been moved in
// part. The loop's second bound is for the state after the last item, when m_runIndex equals the
// size of the list.
QList<QVFolderRef> QVCopyMoveJob::changedFolders() const {
    QList<QVFolderRef> folders;
    if (m_runIndex < 0) return folders;  // nothing was sent
    folders.append({m_target->userId, m_target->path});
    if (m_isMove)
        for (int i = 0; i <= m_runIndex && i < m_items.size(); ++i)
            folders.append(QVFolderRef::parentOf(m_items[i]->userId, m_items[i]->path));
    return folders;
}
