#include "transfers/logic/QVLeftFileRetry.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "tools/QVRetryPause.h"
#include "transfers/logic/QVFolderDisk.h"
#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTransportDownloadManage.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

QVLeftFileRetry::QVLeftFileRetry(QVTaskDBMannager &db, Queue queue) : m_db(db), m_queue(std::move(queue)) {}

void QVLeftFileRetry::removeSideFiles(const QVTaskInfoPtr &t) {
    const auto files = QVTransportDownloadManage::taskSideFiles(t, m_db);
    QList<QVLeftFile> left;
    left.reserve(files.size());
    for (const auto &f : files) left.append({0, f.folder, f.name, f.size, t->taskFolderDisk});
    // The folder of a folder download that got past its name check, made by its run (its scan began:
    // it ran, or stopped failing): removed when empty. One never run leaves a folder of that name alone.
    const bool ran = t->taskStatus == QVTransportTaskStatusPrepare ||
                     t->taskStatus == QVTransportTaskStatusTransport ||
                     t->taskStatus == QVTransportTaskStatusFail;
    if (t->taskType == QVTransportTaskTypeDownload && t->taskFileType == QVTransportTaskFileTypeFolder &&
        t->taskStatus != QVTransportTaskStatusSameName)
        if (const QVTaskFolderInfoPtr item = m_queue.folderOf(t);
            item && qvsafe::safeChildName(item->name) && (ran || item->isScanProcess || item->taskSize > 0))
            left.append({0, QDir(t->taskTargetPath()).filePath(item->name), {}, -1, t->taskFolderDisk});
    if (left.isEmpty()) return;
    // Once the task's run has no request out: one the delete met before it made its partial file makes it
    // all the same, after a removal at once. What stays is stored in the file of the account that deleted it.
    m_queue.afterRequests(t->task_id, [weak = weak_from_this(), file = std::weak_ptr(m_db.db()),
                                       left = std::move(left)]() mutable {
        if (const auto self = weak.lock())
            self->m_db.lane().post([self, file, left = std::move(left)]() mutable {
                self->tryLeft(file.lock(), std::move(left), false);
            });
    });
}

// Tries `files` of the task database `file` on a worker (`stored`: rows of the file, their try set): the side
// files first, then the folders to remove when empty (no name), each once nothing below it stays.
void QVLeftFileRetry::tryLeft(std::shared_ptr<QVSqliteDatabase> file, QList<QVLeftFile> files, bool stored) {
    plat::WorkPool::global().async([weak = weak_from_this(), file = std::move(file), files = std::move(files),
                                    stored] {
        QList<QVLeftFile> gone, stays;
        QHash<QString, QString> disks;  // each folder's disk now
        const auto onItsDisk = [&](const QVLeftFile &f) {
            if (f.disk.isEmpty()) return true;
            auto it = disks.constFind(f.folder);
            if (it == disks.cend()) it = disks.insert(f.folder, qvdisk::diskOf(f.folder));
            return *it == f.disk;  // else the task's disk is away: what is at the path is another's
        };
        for (const QVLeftFile &f : files)
            if (!f.name.isEmpty())
                (onItsDisk(f) && QVTransportDownloadManage::removeLeft(f.folder, f.name, f.size) ? gone
                                                                                                 : stays)
                    .append(f);
        for (const QVLeftFile &f : files) {
            if (!f.name.isEmpty()) continue;
            const QString top = QDir::cleanPath(f.folder);
            const bool holds = std::any_of(stays.cbegin(), stays.cend(), [&](const QVLeftFile &s) {
                const QString folder = QDir::cleanPath(s.folder);
                return folder == top || folder.startsWith(top + '/');
            });
            (!holds && onItsDisk(f) && QVTransportDownloadManage::removeEmptyFolders(f.folder) ? gone : stays)
                .append(f);
        }
        if (const auto self = weak.lock())
            self->m_db.lane().post([self, file, gone = std::move(gone), stays = std::move(stays), stored] {
                self->leftTried(file, gone, stays, stored);
            });
    });
}

void QVLeftFileRetry::leftTried(const std::shared_ptr<QVSqliteDatabase> &file, const QList<QVLeftFile> &gone,
                                const QList<QVLeftFile> &stays, bool stored) {
    if (stored) m_trying = false;
    if (!file || file != m_db.db()) {  // another account's file now: its rows are not these
        if (stored) retry();           // its own, when it has some
        return;
    }
    if (stored) {
        QList<int64_t> ids;
        for (const QVLeftFile &f : gone) ids.append(f.id);
        m_db.deleteLeftFiles(ids);
        if (!gone.isEmpty())
            QVT_LOG_INFO(QStringLiteral("%1 files a delete left are gone now").arg(gone.size()));
    } else if (!stays.isEmpty()) {
        QVT_LOG_ERROR(QStringLiteral("%1 files of a deleted download stay on a disk that failed or is away "
                                     "(%2): removed once it answers")
                          .arg(stays.size())
                          .arg(stays.first().folder));
        m_db.addLeftFiles(stays);
        m_tries = 0;
    }
    if (stays.isEmpty()) {
        if (stored) m_tries = 0;
        return;
    }
    if (stored) ++m_tries;
    if (m_timerSet) return;
    m_timerSet = true;
    const int64_t pause = qvRetryPauseMs(m_tries);
    plat::MainQueue::post([weak = weak_from_this(), pause] {
        plat::Scheduler::current()
            .after(pause, nullptr,
                   [weak] {
                       if (const auto self = weak.lock())
                           self->m_db.lane().post([self] {
                               self->m_timerSet = false;
                               self->retry();
                           });
                   })
            .detach();
    });
}

void QVLeftFileRetry::retry() {
    if (m_trying) return;
    const std::optional<QList<QVTaskInfoPtr>> downloads = m_queue.downloads();
    if (!downloads) return;
    QList<QVLeftFile> left = m_db.selectLeftFiles();
    if (left.isEmpty()) return;
    // What a task of the queue downloads again is that task's: forgotten here.
    QSet<QString> files;
    QStringList roots;
    for (const QVTaskInfoPtr &t : *downloads) {
        const QString target = QDir::cleanPath(t->taskTargetPath());
        if (t->taskFileType == QVTransportTaskFileTypeFolder) {
            if (const QVTaskFolderInfoPtr item = m_queue.folderOf(t); item && !item->name.isEmpty())
                roots.append(target + '/' + item->name);
        } else if (const QVNasFileInfoPtr item = t->getTaskOperateInfo()) {
            files.insert(target + '/' + item->name);
        }
    }
    QList<int64_t> theirs;
    QList<QVLeftFile> mine;
    for (const QVLeftFile &f : left) {
        const QString folder = QDir::cleanPath(f.folder);
        const bool taken = files.contains(folder + '/' + f.name) ||
                           std::any_of(roots.cbegin(), roots.cend(), [&](const QString &r) {
                               return folder == r || folder.startsWith(r + '/');
                           });
        if (taken)
            theirs.append(f.id);
        else
            mine.append(f);
    }
    m_db.deleteLeftFiles(theirs);
    if (mine.isEmpty()) return;
    m_trying = true;
    tryLeft(m_db.db(), std::move(mine), true);
}
