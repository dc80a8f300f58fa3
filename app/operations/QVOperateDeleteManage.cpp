/*
 * Deletes a mixed selection of local and device entries, and separately adds up the size and
 * contents of a selection. The delete job sorts its entries into two queues, removes the local
 * ones singly on work threads, then sends the device ones in a single request. Failures along the
 * way only raise a shared counter, which decides the final result, though a device timeout
 * finishes the job with its own code. The detail scan works through a folder queue, one request at
 * a time, into running totals that it hands to the completion once.
 */
#include "operations/QVOperateDeleteManage.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <exception>

#include "jobs/QVCallJob.h"
#include "jobs/QVRequestJob.h"
#include "model/QVFileAttributeInfo.h"
#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVSafeLocalPath.h"

#define QVD_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVD_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

// lstat judges the link itself, so a link whose target is missing still counts as existing.
bool existsNoFollow(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes `real` (a canonical path inside the documents folder) walking down from that folder by
// descriptors: a link swapped in on the way, or inside a folder being removed, is never followed.
void removeInsideDocuments(const QString &real, const QString &documents) {
    const QString root = QFileInfo(documents).canonicalFilePath();
    const QFileInfo entry(real);
    const QString parent = entry.path();
    // The part of the parent below the root, without the joining slash: root "/a/Docs" and parent
    // "/a/Docs/x/y" give "x/y". It is empty when the entry sits directly in the root.
    const QString rel = parent == root ? QString() : parent.mid(root.size() + 1);
    const qvsafe::Resolved at = qvsafe::resolveUnder(root, rel);
    if (at.fault == qvsafe::PathFault::BadName) {
        QVFileManager::removeItemAtPath(real);  // a local name no device gave: removed by its path, as before
        return;
    }
    // A failure is only logged here; removeNextLocal() learns of it by checking whether the entry
    // still exists.
    if (!at.ok() || !qvsafe::removeTreeAt(at.folderFd, QFile::encodeName(entry.fileName()).toStdString()))
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("本地删除失败 : %1").arg(real),
                      QStringLiteral("local delete failed: %1").arg(real));
}

// A device path the device can take: absolute, without "." or ".." components.
bool isPlainDevicePath(const QString &path) {
    if (!path.startsWith('/')) return false;
    // Whole components are compared, so "/a/../b" is refused while "/a/..b" passes. Doubled or
    // trailing slashes are ignored.
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    for (const QString &p : parts)
        if (p == QLatin1String(".") || p == QLatin1String("..")) return false;
    return true;
}

}  // namespace

// ---- delete ----

QVDeleteJob::QVDeleteJob(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                         QVNasStorageServicePtr storage, QObject *parent)
    : QVCompositeJob(parent), m_files(files), m_folders(folders), m_storage(std::move(storage)) {}

// Compares text only. The added slash keeps a sibling out: with documents "/d", "/d/x" is local
// but "/d2/x" is not, nor is "/d" itself. Links and ".." are dealt with later by
// localRemovalPath().
bool QVDeleteJob::isLocalEntry(const QString &path, const QString &documents) {
    if (documents.isEmpty()) return false;
    const QString root = documents.endsWith('/') ? documents : documents + '/';
    return path.startsWith(root);
}

// Resolves only the parent and leaves the last name alone, so deleting a link removes the link and
// not its target. An empty result means refusal: with documents "/d", the path "/d/a/../../etc/x"
// resolves to "/etc/x" and is turned down.
QString QVDeleteJob::localRemovalPath(const QString &path, const QString &documents) {
    const QFileInfo entry(path);
    const QString name = entry.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
    const QString parent = QFileInfo(entry.path()).canonicalFilePath();
    const QString root = QFileInfo(documents).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, and an empty root would let the
    // prefix test below accept every absolute path.
    if (parent.isEmpty() || root.isEmpty()) return {};
    const QString real = parent + '/' + name;
    return real.startsWith(root + '/') ? real : QString();
}

// Sorts everything before any deletion starts. A refused entry counts as a failure but does not
// stop the others from being deleted.
void QVDeleteJob::doStart() {
    const QString documents = QVFileManager::getDocumentsPath();
    for (const QList<QVFileInfoPtr> *group : {&m_folders, &m_files}) {
        for (const QVFileInfoPtr &f : *group) {
            if (!f || f->path.isEmpty()) {
                ++m_failures;
            } else if (isLocalEntry(f->path, documents)) {
                m_local.append(f->path);
            } else if (isPlainDevicePath(QVFileManager::qvAnitFormatResultPath(f->path))) {
                // The check ran on the converted path while the entry is stored unchanged;
                // startDevice() applies the same conversion again before sending.
                m_device.append(f);
            } else {
                QVD_LOG_ERROR(QStringLiteral("delete: refused device path %1").arg(f->path));
                ++m_failures;
            }
        }
    }
    if (m_local.isEmpty() && m_device.isEmpty()) {
        // Nothing that can be deleted: answered on a later turn, as a request would be.
        mainPoster()([this] { end(); });
        return;
    }
    removeNextLocal();
}

void QVDeleteJob::subjobEnded(QVJob *job, int64_t code, const QString &text) {
    if (code != kQVSuccessCode) ++m_failures;
    // Until the device request is sent, the ended job is a QVCallJob for a local entry. Past this
    // test it is the QVOperationJob from startDevice(), which is what makes the static_cast below
    // valid.
    if (!m_deviceSent) {
        removeNextLocal();
        return;
    }
    QVD_LOG_INFO(QStringLiteral("delete answered %1").arg(code));
    // The device stopped answering (not a device code that happens to be the same number): said so.
    if (code == kQVTimedOutCode && !static_cast<QVOperationJob *>(job)->response()) {
        finish(code, text);
        return;
    }
    end();
}

// The local entries one after the other, each on a work thread; then the device part.
void QVDeleteJob::removeNextLocal() {
    if (m_local.isEmpty()) {
        startDevice();
        return;
    }
    const QString path = m_local.takeFirst();
    // Both strings are captured by value, so the work thread touches no member of this job.
    const QString documents = QVFileManager::getDocumentsPath();
    startSubjob(new QVCallJob([path, documents](QVCallJob::Done done) {
        plat::WorkPool::global().async([path, documents, done] {
            bool ok;
            if (!existsNoFollow(path)) {
                ok = true;  // already gone
            } else {
                const QString real = localRemovalPath(path, documents);
                if (real.isEmpty()) {
                    QVD_LOG_ERROR(QStringLiteral("delete: %1 lies outside the documents folder").arg(path));
                    ok = false;
                } else {
                    removeInsideDocuments(real, documents);
                    // removeInsideDocuments() returns nothing, so success is judged by looking for
                    // the entry again.
                    ok = !existsNoFollow(real);
                }
            }
            done(ok ? kQVSuccessCode : kQVUnknownErrorCode);
        });
    }));
}

void QVDeleteJob::startDevice() {
    if (m_device.isEmpty()) {
        end();
        return;
    }
    QList<QVNasPathInfoPtr> list;
    for (const QVFileInfoPtr &f : m_device)
        list.append(QVNasPathInfo::sharePath(QVFileManager::qvAnitFormatResultPath(f->path), f->userId));
    try {
        if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    } catch (const std::exception &e) {
        QVD_LOG_ERROR(QStringLiteral("delete: no storage service (%1)").arg(QString::fromUtf8(e.what())));
        // Counted so that end() reports failure even when every local entry was removed.
        m_failures += 1;
        // With no local entries this runs inside doStart(), so the end is posted to a later turn,
        // as it is there for an empty selection.
        mainPoster()([this] { end(); });
        return;
    }
    const QVNasStorageServicePtr storage = m_storage;
    auto *job =
        new QVOperationJob([storage, list](QVJobDone done, std::function<void(qint64, qint64)> progress) {
            return storage->qvNasDeleteListCbWithList(
                list,
                [progress](const QVNasRequestInfoPtr &, int32_t status, int64_t done, int64_t total) {
                    // Every report keeps the request alive; a running one carries figures.
                    if (status == 1 && total > 0)
                        progress(done, total);
                    else
                        progress(0, 0);
                },
                std::move(done));
        });
    job->setTimeoutMs(kRequestTimeoutMs);
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        QVD_LOG_INFO(QStringLiteral("deleting %1/%2").arg(done).arg(total));
        // The 0/0 reports that merely keep the request alive stop here; only real figures are
        // passed on.
        if (isRunning() && total > 0) Q_EMIT progress(done, total);
    });
    // Must be set before the subjob starts: an end seen with the flag still false would lead back
    // through removeNextLocal() to startDevice() and send the same list twice.
    m_deviceSent = true;
    startSubjob(job);
}

// One failure makes the whole job report failure, even if other entries were deleted.
void QVDeleteJob::end() {
    if (m_failures == 0)
        finish(kQVSuccessCode,
               QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Operate_Delete_Success")));
    else
        finish(kQVUnknownErrorCode,
               QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Operate_Delete_Failed")));
}

// ---- folder detail ----

std::shared_ptr<QVOperateDetailManage> QVOperateDetailManage::initWithScanAlbumDetail(
    bool scanAlbumDetail, QVNasStorageServicePtr storage) {
    // The object has to be owned by a shared_ptr, because askNext() calls shared_from_this().
    return std::shared_ptr<QVOperateDetailManage>(
        new QVOperateDetailManage(scanAlbumDetail, std::move(storage)));
}

// Start another scan only after the previous completion has run, since replies add to the same
// totals and queue. Without folders the completion is called before this returns.
void QVOperateDetailManage::setScanDict(const QVariantMap &dict,
                                        std::function<void(QVariantMap)> completion) {
    m_detailDataCompletion = std::move(completion);
    m_requestFolderArray.clear();
    m_fileCount = m_folderCount = m_sumSize = m_failed = 0;
    for (const QVFileInfoPtr &f : dict.value(QStringLiteral("files")).value<QList<QVFileInfoPtr>>()) {
        // In album detail mode, files other than pictures add neither to the count nor to the
        // size.
        if (!f || (m_isScanAlbumDetail && f->type != QVFileTypePicture)) continue;
        m_fileCount += 1;
        m_sumSize += static_cast<int64_t>(f->size);
    }
    for (const QVFileInfoPtr &f : dict.value(QStringLiteral("folders")).value<QList<QVFileInfoPtr>>())
        if (f) m_requestFolderArray.append(f);
    // The chosen folders count themselves, and replies add what they contain: two folders
    // reporting 3 and 0 give 5.
    m_folderCount += m_requestFolderArray.size();
    if (m_requestFolderArray.isEmpty()) {
        reportResult();
        return;
    }
    askNext();
}

void QVOperateDetailManage::askNext() {
    if (m_requestFolderArray.isEmpty()) {
        reportResult();
        return;
    }
    const QVFileInfoPtr folder = m_requestFolderArray.first();
    // The callback holds this reference, keeping the object alive while a request is pending.
    auto self = shared_from_this();
    auto answered = [self](const QVNasResponseInfoPtr &r) {
        const QVFileAttributeInfoPtr attr = qvReplyData<QVFileAttributeInfoPtr>(r);
        if (attr) {
            self->m_folderCount += attr->totalFolderCount;
            self->m_fileCount += attr->totalFileCount;
            self->m_sumSize += attr->size;
        } else {
            // The scan goes on without this folder's figures; failedFolderCount tells the receiver
            // that the totals are incomplete.
            self->m_failed += 1;
        }
        // The folder stays at the head of the queue until answered; dropping it here is what moves
        // the chain forward and lets it end.
        if (!self->m_requestFolderArray.isEmpty()) self->m_requestFolderArray.removeFirst();
        self->askNext();
    };
    try {
        if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
        qvSendDeviceRequest(
            [storage = m_storage, at = QVNasPathInfo::sharePath(
                                      QVFileManager::qvAnitFormatResultPath(folder->path), folder->userId)](
                QVJobDone done, auto) { return storage->qvNasGetFileAttrWithPathInfo(at, std::move(done)); },
            answered);
    } catch (const std::exception &) {
        // Posting instead of calling keeps a row of failing folders from nesting askNext() ever
        // deeper.
        plat::MainQueue::post([answered] { answered(nullptr); });
    }
}

void QVOperateDetailManage::reportResult() {
    // Taken out of the member before the call, so it runs once per scan and may itself start a new
    // scan without its new completion being cleared.
    auto done = std::move(m_detailDataCompletion);
    m_detailDataCompletion = nullptr;
    if (!done) return;
    done(QVariantMap{{QStringLiteral("sumSize"), QVariant::fromValue<qint64>(m_sumSize)},
                     {QStringLiteral("fileCount"), QVariant::fromValue<qint64>(m_fileCount)},
                     {QStringLiteral("folderCount"), QVariant::fromValue<qint64>(m_folderCount)},
                     {QStringLiteral("failedFolderCount"), QVariant::fromValue<qint64>(m_failed)}});
}
