/*
 * Copies or moves a list of files and folders into one target folder, one item at a time. A run
 * measures the folders, checks the free space (copies only), then for each item looks whether its
 * name is taken at the target, sends the request and goes on to the next, until it reports done or
 * failed. Each step first checks for a cancelled or ended run, and a generation number that grows
 * with each item lets late answers for an earlier one be dropped. An item that fails is recorded
 * and does not stop the rest.
 */
#include "files/logic/QVOperateCopyToManage.h"

#include <algorithm>

#include "listing/QVSelectPathRules.h"
#include "model/QVFileAttributeInfo.h"
#include "model/QVNasPathInfo.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QString joined(const QString &folder, const QString &name) {
    // An empty folder would give "/name" here too, but callers that need the root pass "/"
    // themselves.
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace

// A service set on this object wins over the shared manager's, which is looked up again at each
// call.
QVNasStorageServicePtr QVOperateCopyMoveManage::storage() const {
    return m_storage ? m_storage : QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
}

QVNasDeviceUserServicePtr QVOperateCopyMoveManage::deviceUser() const {
    return m_deviceUser ? m_deviceUser : QVSingletonInterfaceManage::sharedManager().qvNasDeviceUserService();
}

void QVOperateCopyMoveManage::setTaskOperateListener(QVOperateStatusBlock status,
                                                     QVOperateProgressBlock progressHandle) {
    m_status = std::move(status);
    m_progress = std::move(progressHandle);
}

// An object runs once: a second start is ignored. Null entries are dropped, so the later steps can
// use the items without checking them.
void QVOperateCopyMoveManage::start(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                                    const QVFileInfoPtr &target) {
    if (m_started) return;
    m_started = true;
    m_statusInfo = std::make_shared<QVNasTaskOperateStatusInfo>();
    m_target = target ? target : std::make_shared<QVFileInfo>();
    for (const auto &f : files)
        if (f) m_items.append(f);
    // Files come first in m_items and folders after them, so an index below m_firstFolder is a
    // file. Weights, measuring and the success count all rest on this order.
    m_firstFolder = int(m_items.size());
    for (const auto &f : folders)
        if (f) m_items.append(f);
    m_nextFolder = m_firstFolder;
    m_fileSum = m_firstFolder;
    // File sizes are already known; folder sizes are added as their attributes arrive.
    for (int i = 0; i < m_firstFolder; ++i) m_taskSize += int64_t(m_items[i]->size);
    sendStatusChange(1, {});
    if (m_isCloseOperate) return;  // cancelled from the status handler
    // Held weakly, so a run whose owner lets go before the posted step is reached simply does not
    // begin.
    auto self = weak_from_this();
    // The rest runs after the start call has returned, as every later report does.
    plat::MainQueue::post([self] {
        if (auto op = self.lock()) op->processCalculationTaskSize();
    });
}

// Folders are measured with at most kMaxAttributeRequests requests open; each folder once.
void QVOperateCopyMoveManage::processCalculationTaskSize() {
    if (m_isCloseOperate || m_ended) return;
    while (m_nextFolder < m_items.size() && m_openAttributes < kMaxAttributeRequests) {
        // The index is taken and the open count raised before the request goes out, so an answer
        // that calls back into this method moves on to the next folder instead of asking for the
        // same one again.
        const int index = m_nextFolder++;
        const QVFileInfoPtr &folder = m_items[index];
        ++m_openAttributes;
        auto self = shared_from_this();
        storage()->qvNasGetFileAttrWithPathInfo(
            QVNasPathInfo::sharePath(folder->path, folder->userId),
            [self, index](const QVNasResponseInfoPtr &r) { self->getFolderInfoFinish(index, r); });
    }
    // Having no folder left to ask for is not enough: answers still open would change the size and
    // the file sum that the next steps use.
    if (m_openAttributes == 0 && m_nextFolder >= m_items.size()) {
        if (m_isMove)
            operateNextFile();  // a move inside the device takes no new space
        else
            requestDiskFreeSize();
    }
}

void QVOperateCopyMoveManage::getFolderInfoFinish(int index, const QVNasResponseInfoPtr &response) {
    // Counted down before the checks, since this request is closed whatever became of the run.
    --m_openAttributes;
    if (m_isCloseOperate || m_ended) return;
    const auto attr = qvReplyData<QVFileAttributeInfoPtr>(response);
    if (attr) {
        // Negative sizes and counts are taken as 0, so a bad answer cannot shrink the totals.
        m_taskSize += std::max<int64_t>(attr->size, 0);
        m_folderFileCount.insert(index, std::max<int32_t>(attr->totalFileCount, 0));
        m_fileSum += std::max<int32_t>(attr->totalFileCount, 0);
    } else {
        // Unknown contents: the item request will tell; the folder still weighs one step of progress.
        m_folderFileCount.insert(index, 0);
    }
    // Fills the slot that just came free, or moves on if this was the last answer.
    processCalculationTaskSize();
}

void QVOperateCopyMoveManage::requestDiskFreeSize() {
    if (m_isCloseOperate || m_ended) return;
    auto self = shared_from_this();
    deviceUser()->qvNasGetUserSpaceInfo([self](const QVNasResponseInfoPtr &r) { self->setDiskStorage(r); });
}

void QVOperateCopyMoveManage::setDiskStorage(const QVNasResponseInfoPtr &response) {
    if (m_isCloseOperate || m_ended) return;
    const auto info = qvReplyData<QVNasDeviceUserSpaceInfoPtr>(response);
    if (!info) {
        // Not knowing the free space is not "no space": say what failed.
        m_ended = true;
        sendStatusChange(3, text("QV_Fileexplore_Operation_Space_Unknown"));
        return;
    }
    const int64_t disk = info->diskFreeSize;
    // An allocation of 0 means no quota, and the disk's free space counts. With 100 allocated and
    // 30 used the quota leaves 70; if more is used than allocated the result is negative, and the
    // message shows it as 0.
    const int64_t quota = info->allocateSpace != 0 ? info->allocateSpace - info->usedSpace : disk;
    // The quota applies only when the target belongs to the private user; other targets are
    // measured against the disk.
    const int64_t free = m_target->userId == QVSingletonData::sharedManager().privateUserId ? quota : disk;
    // A task that fits exactly goes ahead. The size holds only what could be measured: a folder
    // whose attributes failed adds nothing to it.
    if (free < m_taskSize) {
        m_ended = true;
        sendStatusChange(7, internationalizationCopywriterProcessing(
                                text("QV_Fileexplore_Operation_Warn_Tessera_No_Space"),
                                {QVPrivateTools::formattedFileSize(uint64_t(m_taskSize)),
                                 QVPrivateTools::formattedFileSize(uint64_t(std::max<int64_t>(free, 0)))}));
        return;
    }
    operateNextFile();
}

// An item's share of the progress: 1 for a file, the number of contained files for a folder, but
// at least 1 so that an empty or unmeasured folder still moves the bar.
int64_t QVOperateCopyMoveManage::weightOf(int index) const {
    if (index < m_firstFolder) return 1;
    return std::max<int64_t>(m_folderFileCount.value(index, 0), 1);
}

QString QVOperateCopyMoveManage::itemTargetPath(const QVFileInfoPtr &item) const {
    return joined(m_target->path.isEmpty() ? QStringLiteral("/") : m_target->path, item->name);
}

void QVOperateCopyMoveManage::operateNextFile() {
    if (m_isCloseOperate || m_ended) return;
    m_nowRequestInfo.reset();
    // From here on, answers and progress that carry the previous item's number are ignored.
    ++m_generation;
    m_runReplaces = false;
    // m_runIndex is -1 only before the first item, so status 2 is sent once. Its handler may
    // cancel, hence the second check below.
    if (m_runIndex == -1) sendStatusChange(2, {});
    if (m_isCloseOperate || m_ended) return;
    ++m_runIndex;
    // An empty list ends here at once, as done with a count of 0.
    if (m_runIndex >= m_items.size()) {
        finish();
        return;
    }
    judgeFileIsExist();
}

void QVOperateCopyMoveManage::judgeFileIsExist() {
    const QVFileInfoPtr item = m_items[m_runIndex];
    const uint64_t generation = m_generation;
    auto self = shared_from_this();
    // Both sides are normalized, so a different spelling of the same path still counts as the same
    // place. Equal paths of different users are different places.
    if (item->userId == m_target->userId &&
        QVSelectPathRules::normalized(itemTargetPath(item)) == QVSelectPathRules::normalized(item->path)) {
        // The target is the folder that holds the item: its name there is the item itself, which is
        // never replaced by itself. A move has nothing to do; a copy has no other name to go to.
        if (m_isMove) {
            m_skipped.append(item);
            m_weightDone += weightOf(m_runIndex);
            reportFraction(float(m_weightDone) / float(std::max<int64_t>(m_fileSum, 1)));
            // Posted instead of called, so a long row of such items does not nest one call inside
            // another. The run may be cancelled before the post is reached, so the state is
            // checked again.
            plat::MainQueue::post([self, generation] {
                if (!self->m_isCloseOperate && !self->m_ended && generation == self->m_generation)
                    self->operateNextFile();
            });
            return;
        }
        QVF_LOG_INFO(QStringLiteral("copy/move: the target holds the item itself, item left out"));
        plat::MainQueue::post(
            [self, generation] { self->itemFailedUnsent(generation, QVOperateItemFailure::OwnFolder); });
        return;
    }
    storage()->qvNasIsExistedWithPathInfo(
        QVNasPathInfo::sharePath(itemTargetPath(item), m_target->userId),
        [self, generation, item](const QVNasResponseInfoPtr &r) {
            if (self->m_isCloseOperate || self->m_ended || generation != self->m_generation) return;
            // A missing answer or a code other than 0 is taken as "the name is free", and the item
            // is sent.
            if (!r || r->responseCode != 0) {
                self->startOperateData();
                return;
            }
            // The name is taken at the target: never overwrite without the owner's word.
            auto decide = [self, generation, item](QVOperateConflictChoice choice) {
                // The choice may come much later, for instance from a dialog; by then the run may
                // have been cancelled or have moved on.
                if (self->m_isCloseOperate || self->m_ended || generation != self->m_generation) return;
                if (choice == QVOperateConflictReplace) {
                    // Sent as for a new name: whether the old entry is replaced is the device's call.
                    self->m_runReplaces = true;
                    self->startOperateData();
                    return;
                }
                if (choice == QVOperateConflictFail) {
                    self->itemFailedUnsent(generation, QVOperateItemFailure::NameTaken);
                    return;
                }
                // What is left is to skip. A skipped item is not a failure, so the run can still
                // end as done, but its weight counts or the progress would stop short.
                self->m_skipped.append(item);
                self->m_weightDone += self->weightOf(self->m_runIndex);
                self->reportFraction(float(self->m_weightDone) /
                                     float(std::max<int64_t>(self->m_fileSum, 1)));
                self->operateNextFile();
            };
            if (self->m_conflict) {
                self->m_conflict(item, decide);
                return;
            }
            QVF_LOG_INFO(QStringLiteral("copy/move: the name is taken at the target, item left out"));
            // With no one to ask, the item fails without a request being sent.
            self->itemFailedUnsent(generation, QVOperateItemFailure::NameTaken);
        });
}

void QVOperateCopyMoveManage::startOperateData() {
    const QVFileInfoPtr item = m_items[m_runIndex];
    const uint64_t generation = m_generation;
    auto self = shared_from_this();
    // Progress holds the object weakly and the completion strongly: the open request keeps the run
    // alive until its answer, while queued progress reports do not.
    std::weak_ptr<QVOperateCopyMoveManage> weak = self;
    auto progress = [weak, generation](const QVNasRequestInfoPtr &, const QVNasOperateProgressInfoPtr &info) {
        // Reported on a worker thread: handled on the main thread, in order.
        plat::MainQueue::post([weak, generation, info] {
            if (auto op = weak.lock()) op->setTaskProgress(generation, info);
        });
    };
    auto done = [self, generation](const QVNasResponseInfoPtr &r) { self->itemFinished(generation, r); };
    const auto from = QVNasPathInfo::sharePath(item->path, item->userId);
    // The request names the target folder, not the item's path in it, unlike the check for a taken
    // name.
    const auto to = QVNasPathInfo::sharePath(m_target->path.isEmpty() ? QStringLiteral("/") : m_target->path,
                                             m_target->userId);
    auto service = storage();
    // Kept so that a cancel can name the request to stop.
    m_nowRequestInfo = m_isMove ? service->qvNasMoveToWithFromInfo(from, to, progress, done)
                                : service->qvNasCopyToWithFromInfo(from, to, progress, done);
}

void QVOperateCopyMoveManage::setTaskProgress(uint64_t generation, const QVNasOperateProgressInfoPtr &info) {
    if (m_isCloseOperate || m_ended || generation != m_generation || !info) return;
    // Reports in another state are skipped, and a total of 0 would divide by zero.
    if (info->operate_status != 1 || info->total_progress == 0) return;
    const double part = std::min(1.0, double(info->cur_progress) / double(info->total_progress));
    // The running item adds the finished part of its weight. With 2 done, a folder of 4 files half
    // copied and a sum of 10, the fraction is (2 + 0.5 * 4) / 10 = 0.4.
    const double done = double(m_weightDone) + part * double(weightOf(m_runIndex));
    reportFraction(float(done / double(std::max<int64_t>(m_fileSum, 1))));
}

// The one place where an item that was sent, or failed before sending, is settled. Moving on
// raises the generation, so a second answer for the same item is dropped.
void QVOperateCopyMoveManage::itemFinished(uint64_t generation, const QVNasResponseInfoPtr &response,
                                           std::optional<QVOperateItemFailure> unsent) {
    if (m_isCloseOperate || m_ended || generation != m_generation) return;
    // The request is over; a cancel from a handler below must not try to stop it.
    m_nowRequestInfo.reset();
    const QVFileInfoPtr item = m_items[m_runIndex];
    const int64_t weight = weightOf(m_runIndex);
    if (unsent) {
        m_failed.append(item);
        // m_failReasons runs parallel to m_failed: both are appended together, so the same index
        // belongs to the same item.
        m_failReasons.append(*unsent);
    } else if (response && response->responseCode == 0) {
        m_succeeded.append(item);
        // Counts files, not items: a folder adds the files it holds, and an empty or unmeasured
        // one adds 0, although it weighs 1 in the progress.
        m_successCount += m_runIndex < m_firstFolder ? 1 : m_folderFileCount.value(m_runIndex, 0);
    } else {
        m_failed.append(item);
        m_failReasons.append(m_runReplaces ? QVOperateItemFailure::NotReplaced
                                           : QVOperateItemFailure::Device);
        QVF_LOG_ERROR(
            QStringLiteral("copy/move: an item failed with code %1%2")
                .arg(response ? response->responseCode : -1)
                .arg(m_runReplaces ? QStringLiteral(" (its name was taken at the target)") : QString()));
    }
    m_weightDone += weight;
    reportFraction(float(m_weightDone) / float(std::max<int64_t>(m_fileSum, 1)));
    operateNextFile();
}

void QVOperateCopyMoveManage::itemFailedUnsent(uint64_t generation, QVOperateItemFailure reason) {
    itemFinished(generation, nullptr, reason);
}

QString QVOperateCopyMoveManage::failureReport() const {
    return failureReport(m_isMove, m_failed, m_failReasons, m_items.size());
}

QString QVOperateCopyMoveManage::failureReport(bool move, const QList<QVFileInfoPtr> &failed,
                                               const QList<QVOperateItemFailure> &reasons, qsizetype total) {
    if (failed.isEmpty()) return {};
    // The count where the lines alone do not tell it: some items went through, or not every failure is
    // listed.
    QStringList lines;
    // If the only item of a run fails, its own line says enough and no count is written; 1 failed
    // of 3 gets the count line first.
    if (failed.size() < total || failed.size() > kReportedItems)
        lines << internationalizationCopywriterProcessing(
            text("QV_Remind_Operate_Part_Failed"), {QString::number(failed.size()), QString::number(total)});
    for (int i = 0; i < failed.size() && i < kReportedItems; ++i) {
        const char *key = move ? "QV_Remind_Operate_Item_Move_Failed" : "QV_Remind_Operate_Item_Copy_Failed";
        // A reason list shorter than the failures falls back to Device, which keeps the general
        // move or copy text chosen above.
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
        lines << internationalizationCopywriterProcessing(text(key),
                                                          {failed[i] ? failed[i]->name : QString()});
    }
    if (failed.size() > kReportedItems)
        lines << internationalizationCopywriterProcessing(text("QV_Remind_Operate_Items_More"),
                                                          {QString::number(failed.size() - kReportedItems)});
    return lines.join('\n');
}

// The weights can add up to more than m_fileSum, as an empty folder weighs 1 but adds 0 to the
// sum: two files and an empty folder end at 3 / 2, which is cut to 1.
void QVOperateCopyMoveManage::reportFraction(float fraction) {
    // Never backwards, never above 1.
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    if (fraction < m_lastFraction) fraction = m_lastFraction;
    m_lastFraction = fraction;
    if (m_progress) m_progress(fraction);
}

void QVOperateCopyMoveManage::finish() {
    // Set before the report, so a cancel from the status handler does nothing. A single failed
    // item makes the whole run end with status 3, whatever succeeded.
    m_ended = true;
    if (m_failed.isEmpty()) {
        sendStatusChange(
            4, internationalizationCopywriterProcessing(text("QV_Remind_Operate_Cut_Done"),
                                                        {QString::number(m_successCount), m_target->path}));
        return;
    }
    sendStatusChange(3, failureReport());
}

void QVOperateCopyMoveManage::cancelTaskOperate() {
    if (!m_started || m_ended || m_isCloseOperate) return;
    // Both flags are set before anything is called, so answers still on their way return at their
    // first check.
    m_isCloseOperate = true;
    m_ended = true;
    // The member is emptied before the call, so the request is cancelled once. The cancel's own
    // answer is not awaited: status 5 goes out right away.
    if (QVNasRequestInfoPtr open = std::exchange(m_nowRequestInfo, nullptr))
        storage()->qvNasCancelOperateTaskWithRequest(open, [](const QVNasResponseInfoPtr &) {});
    sendStatusChange(5, {});
}

QList<QVFolderRef> QVOperateCopyMoveManage::changedFolders() const {
    QList<QVFolderRef> folders;
    if (m_runIndex < 0) return folders;  // nothing was sent
    folders.append({m_target->userId, m_target->path});
    // A copy changes only the target; a move also changes the folders its items leave. The running
    // item is included, since a cancelled move may have got partway. After the last item
    // m_runIndex equals the size, hence the second bound. A folder can be listed more than once.
    if (m_isMove)
        for (int i = 0; i <= m_runIndex && i < m_items.size(); ++i)
            folders.append(QVFolderRef::parentOf(m_items[i]->userId, m_items[i]->path));
    return folders;
}

// All reports share one status object, which is overwritten each time: a handler that keeps the
// pointer sees later values in it.
void QVOperateCopyMoveManage::sendStatusChange(int64_t status, const QString &message) {
    m_statusInfo->status = status;
    m_statusInfo->setStatusMessage(message);
    // An end (done, failed, cancelled, no space): the folders it may have changed are announced first,
    // so the lists that show them ask again.
    if (status == 3 || status == 4 || status == 5 || status == 7) {
        const QList<QVFolderRef> folders = changedFolders();
        if (!folders.isEmpty()) QVFolderChanges::shared().announce(folders);
    }
    if (m_status) {
        // The handler may drop its owner's last reference to this object.
        auto keep = shared_from_this();
        // Called through a copy, so the handler stays alive even if it sets another listener while
        // it runs.
        QVOperateStatusBlock handler = m_status;
        handler(m_statusInfo);
    }
}
