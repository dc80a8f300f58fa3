#include "transfers/logic/QVTransportScanDataManage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "jobs/QVCallJob.h"
#include "jobs/QVRequestJob.h"
#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "transfers/logic/QVSafeLocalPath.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

constexpr int64_t kNoResponse = -1;  // the listing ended without a response

// A page of a device folder's listing, its entries turned into file entries (in the device's order: the
// scan keeps folders it cannot list among the files, where the device put them) on the answering thread.
struct ScanPage {
    bool answered = false;
    // A success without a page is no answer.
    int64_t codeFor(int64_t code) const { return code == 0 && !answered ? kNoResponse : code; }
    QList<QVNasFileInfoPtr> entries;
    int32_t listed = 0;  // entries the page held
    int32_t totalCount = 0;
    QVTransportScanDataManage::ListedRows rows;  // the entries sorted for the table, also made there
    static ScanPage fromResponse(const QVNasResponseInfoPtr &r) {
        ScanPage page;
        const auto list = qvReplyData<QVNasFileListInfoPtr>(r);
        if (!list) return page;
        page.answered = true;
        page.totalCount = list->totalCount;
        page.listed = static_cast<int32_t>(list->fileList.size());
        page.entries.reserve(list->fileList.size());
        for (const QVNasFileInfoPtr &e : list->fileList) {
            if (!e) continue;
            QVFileInfoPtr f = std::dynamic_pointer_cast<QVFileInfo>(e);
            page.entries.append(f ? f : QVFileInfo::shareFileInfo(e));
        }
        return page;
    }
};

QString withSlash(const QString &path) {
    return path.endsWith('/') ? path : path + '/';
}
}  // namespace

QVTransportScanDataManage::QVTransportScanDataManage(QVTaskFolderInfoPtr folderInfo,
                                                     QVNasPathInfoPtr targetPathInfo,
                                                     QVNasStorageServicePtr storage, QObject *parent)
    : QVCompositeJob(parent),
      m_storage(std::move(storage)),
      m_scanFolderInfo(std::move(folderInfo)),
      m_targetPathInfo(std::move(targetPathInfo)) {
    m_targetBucketId = m_targetPathInfo ? m_targetPathInfo->operateBucketId : 0;
    m_operateStyle = m_targetBucketId == 0 ? 2 : 1;
    m_targetRoot = withSlash(m_targetPathInfo ? m_targetPathInfo->operatePath : QString());
    setQueueLimit(kParallelListings);
}

QVTransportScanDataManage::~QVTransportScanDataManage() {
    m_walkStop->store(true);  // a walk still under way has no one to hear it
}

QVNasStorageServicePtr QVTransportScanDataManage::storage() {
    if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    return m_storage;
}

void QVTransportScanDataManage::doStart() {
    const QVUserInfoPtr user = QVSingletonData::sharedManager().userInfo;
    m_sequenceType = user ? user->sequenceType : 0;
    const QVTaskFolderInfoPtr &folderInfo = m_scanFolderInfo;
    if (!folderInfo) {
        fail(kQVUnknownErrorCode);  // nothing to walk
        return;
    }
    if (m_operateStyle == 2 && !qvsafe::safeChildName(folderInfo->name)) {
        QVT_LOG_ERROR(QStringLiteral("folder scan: device folder %1 has a name that cannot be a local name")
                          .arg(folderInfo->path));
        fail(kQVUnsafeLocalNameCode);
        return;
    }
    const QString toPath = m_targetPathInfo ? m_targetPathInfo->operatePath : QString();
    if (m_operateStyle == 1) {
        startLocalWalk(folderInfo->transformFileInfo(), toPath);
        return;
    }
    takeRows(rowsOf({folderInfo->transformFileInfo()}, toPath, true, m_targetBucketId), toPath);
    takeFinishedListings();
}

void QVTransportScanDataManage::doKill() {
    m_walkStop->store(true);
    QVCompositeJob::doKill();
}

void QVTransportScanDataManage::fail(int64_t code) {
    // The subjobs still under way are killed with it: nothing more is listed or made.
    kill(code);
}

QVTransportScanDataManage::LocalWalk QVTransportScanDataManage::walkLocalTree(const QVFileInfoPtr &top,
                                                                              const QString &toPath,
                                                                              const QString &targetRoot,
                                                                              int64_t bucketId,
                                                                              const std::atomic<bool> &stop) {
    // Breadth-first as the device walk goes: each folder's files, then its subfolders in listing order.
    LocalWalk out;
    QSet<QString> queuedFolders;
    auto queueEmpty = [&](const QVFileInfoPtr &folder, const QString &at) {
        // With its folders below the upload target, top down: a device may make one level at a time,
        // and the folders that hold files only come into being with their uploads, later.
        const QStringList steps = at.mid(targetRoot.size()).split('/', Qt::SkipEmptyParts);
        QString path = targetRoot;
        for (const QString &step : steps) {
            path += step + '/';
            if (queuedFolders.contains(path)) continue;
            queuedFolders.insert(path);
            out.createFolders.append({path == at ? folder : nullptr, path});
        }
    };
    std::deque<PendingFolder> pending{{top, toPath}};
    const QString topPath = withSlash(top->path);
    QHash<QString, QVNasPathInfoPtr> targets;  // one target item per receiving folder
    while (!pending.empty()) {
        if (stop.load(std::memory_order_relaxed)) return out;
        const PendingFolder next = std::move(pending.front());
        pending.pop_front();
        const QString target = withSlash(next.toPath) + next.fileInfo->name;
        int error = 0;
        // The chosen folder as it stands; each folder below it reached from it without following a link
        // (one that became a link since its parent was listed is refused).
        const QString rel =
            next.fileInfo->path.startsWith(topPath) ? next.fileInfo->path.mid(topPath.size()) : QString();
        qvsafe::Resolved at = qvsafe::resolveUnder(topPath, rel);
        if (at.fault == qvsafe::PathFault::Link || at.fault == qvsafe::PathFault::InTheWay) {
            out.failedPath = next.fileInfo->path;
            out.refused = kQVLocalLinkCode;
            return out;
        }
        // A local name that is no plain child name here (a control character, a long name): opened by
        // its path, its last step without following a link.
        const int fd = at.ok() ? std::exchange(at.folderFd, -1)
                               : ::open(QFile::encodeName(next.fileInfo->path).constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) error = errno;
        const QVNasFileListInfoPtr listing =
            fd >= 0 ? listFolderFd(fd, next.fileInfo->path, &error) : std::make_shared<QVNasFileListInfo>();
        if (error != 0) {
            // Never taken for an empty folder: its files would silently stay behind.
            out.failedPath = next.fileInfo->path;
            out.error = error;
            return out;
        }
        if (listing->fileList.isEmpty()) queueEmpty(next.fileInfo, withSlash(target));
        QVNasPathInfoPtr &to = targets[target];
        for (const QVNasFileInfoPtr &e : listing->fileList) {
            const QVFileInfoPtr f = std::static_pointer_cast<QVFileInfo>(e);
            if (f->isFolder) {
                pending.push_back({f, target});
                continue;
            }
            if (!to) to = QVNasPathInfo::sharePath(target, bucketId);
            out.sumSize += static_cast<int64_t>(f->size);
            out.entries.append({f, to});
        }
    }
    out.complete = true;
    return out;
}

void QVTransportScanDataManage::startLocalWalk(const QVFileInfoPtr &top, const QString &toPath) {
    auto walk = std::make_shared<LocalWalk>();
    // The walk runs on a worker as a subjob: its end is heard on main, once, while the scan runs.
    auto *job = new QVCallJob([walk, top, toPath, root = m_targetRoot, bucket = m_targetBucketId,
                               stop = m_walkStop](QVCallJob::Done done) {
        plat::WorkPool::global().async([walk, top, toPath, root, bucket, stop, done] {
            *walk = walkLocalTree(top, toPath, root, bucket, *stop);
            done(kQVSuccessCode);
        });
    });
    step(job, [this, walk, top](int64_t) {
        if (!walk->failedPath.isEmpty()) {
            // Named for the user as it stands below the folder chosen (the folder's own name for itself).
            const QString topPath = withSlash(QFileInfo(QDir::cleanPath(top->path)).path());
            m_failedFolder = walk->failedPath.startsWith(topPath) ? walk->failedPath.mid(topPath.size())
                                                                  : walk->failedPath;
            while (m_failedFolder.endsWith('/')) m_failedFolder.chop(1);
        }
        if (walk->refused != 0) {
            QVT_LOG_ERROR(QStringLiteral("folder scan: local folder %1 became a link while listed")
                              .arg(walk->failedPath));
            fail(walk->refused);
            return;
        }
        if (walk->error != 0) {
            // A local fault, final: the folder is named, the task fails in words, the queue goes on.
            QVT_LOG_ERROR(QStringLiteral("folder scan: local folder %1 cannot be listed: %2")
                              .arg(walk->failedPath, QString::fromLocal8Bit(std::strerror(walk->error))));
            fail(kQVLocalFolderUnreadableCode);
            return;
        }
        if (!walk->complete) {
            fail(kQVCancelledCode);  // stopped while it walked
            return;
        }
        m_pathArray = std::move(walk->entries);
        m_sumSize = walk->sumSize;
        m_createFolderArray = std::move(walk->createFolders);
        if (!m_createFolderArray.isEmpty())
            startCreateFolder();
        else
            scanSuccess();
    });
}

QVTransportScanDataManage::ListedRows QVTransportScanDataManage::rowsOf(const QList<QVNasFileInfoPtr> &list,
                                                                        const QString &toPath, bool download,
                                                                        int64_t bucketId) {
    ListedRows rows;
    rows.files.reserve(list.size());
    for (const QVNasFileInfoPtr &e : list) {
        if (!e) continue;
        QVFileInfoPtr f = std::dynamic_pointer_cast<QVFileInfo>(e);
        if (!f) f = QVFileInfo::shareFileInfo(e);
        // A device name becomes a local name on a download: one that cannot (a crafted "..", "a/b", a
        // control character, an over-long name) stays in the table in its place, a folder never listed,
        // so that the runner fails it with its code and the user sees it among the failed files.
        const bool unsafe = download && !qvsafe::safeChildName(f->name);
        if (unsafe)
            QVT_LOG_ERROR(
                QStringLiteral("folder scan: device entry %1 has a name that cannot be a local name")
                    .arg(f->path));
        if (f->isFolder && !unsafe) {
            rows.folders.append(f);
            continue;
        }
        if (download) f->path = QVFileManager::qvAnitFormatResultPath(f->path);
        if (!f->isFolder)
            rows.bytes += static_cast<int64_t>(f->size);  // a refused folder holds no bytes here
        rows.files.append({f, QVNasPathInfo::sharePath(toPath, bucketId)});
    }
    return rows;
}

void QVTransportScanDataManage::takeRows(ListedRows rows, const QString &toPath) {
    // The folders go to be listed in the order they come (all placed before any is asked for): the table
    // stays breadth-first.
    QList<std::shared_ptr<Listing>> added;
    added.reserve(rows.folders.size());
    for (const QVFileInfoPtr &f : rows.folders) {
        auto listing = std::make_shared<Listing>();
        listing->folder = f;
        listing->toPath = withSlash(toPath) + f->name;
        m_listings.push_back(listing);
        createFolderWithFolder(listing->folder, listing->toPath);
        added << listing;
    }
    m_sumSize += rows.bytes;
    m_pathArray.append(std::move(rows.files));  // the page's entries moved, not copied
    for (const std::shared_ptr<Listing> &listing : added) {
        listing->pages.resize(1);
        listing->answered.resize(1, false);
        listing->out = 1;
        m_unasked.push_back(listing);
    }
    askFolders();
}

void QVTransportScanDataManage::askFolders() {
    // A folder is asked for only while fewer than kParallelListings folders are asked and not taken: the
    // rows are taken in order, so folders answered behind a slow one wait, and main would take all of them
    // in one turn when it answers. Its first page becomes a job only then: a folder of thousands of
    // subfolders would otherwise make as many jobs on main in one turn.
    while (isRunning() && !m_unasked.empty() &&
           m_listings.size() - m_unasked.size() < size_t(kParallelListings)) {
        const std::shared_ptr<Listing> listing = m_unasked.front();
        m_unasked.pop_front();
        queueSubjob(pageJob(listing, 0, 0));
    }
}

void QVTransportScanDataManage::requestPagesFrom(const std::shared_ptr<Listing> &listing, int32_t start,
                                                 int32_t total) {
    const size_t first = listing->pages.size();
    std::vector<int32_t> starts;
    // A count the device got wrong asks no more than kPagesAtOnce pages: the last of them, full, asks on.
    for (int64_t at = start; at < total && starts.size() < size_t(kPagesAtOnce); at += kPageSize)
        starts.push_back(int32_t(at));
    listing->pages.resize(first + starts.size());
    listing->answered.resize(first + starts.size(), false);
    listing->out += int(starts.size());
    QList<QVJob *> jobs;
    jobs.reserve(qsizetype(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) jobs << pageJob(listing, starts[i], first + i);
    // Ahead of the folders waiting: the folder's rows hold back those of every folder after it.
    queueSubjobs(jobs, true);
}

QVJob *QVTransportScanDataManage::pageJob(const std::shared_ptr<Listing> &listing, int32_t start,
                                          size_t slot) {
    const QVFileInfoPtr folder = listing->folder;
    const QVNasStorageServicePtr service = storage();
    const QVNasPathInfoPtr path = QVNasPathInfo::sharePath(folder->path, folder->userId);
    const int64_t sequence = m_sequenceType;
    // One page as a job: turned into file entries on the thread that answered, taken on main once.
    auto *job = new QVRequestJob<ScanPage>(
        [service, path, start, sequence](QVJobDone done, std::function<void(qint64, qint64)>) {
            return service->qvNasGetFileListWithStartIndex(start, kPageSize, path, sequence, std::move(done));
        },
        [toPath = listing->toPath, download = m_operateStyle == 2,
         bucket = m_targetBucketId](const QVNasResponseInfoPtr &r) {
            ScanPage page = ScanPage::fromResponse(r);
            page.rows = rowsOf(page.entries, toPath, download, bucket);
            // Only the rows go on to main: the page's entries and the device's own list are freed here,
            // not where the job ends.
            page.entries.clear();
            if (r) r->responseData = QVariant();
            return page;
        });
    job->setTimeoutMs(kPageTimeoutMs);  // from its start: a device that stops answering fails the scan
    onEnd(job, [this, job, listing, start, slot](int64_t code) {
        if (code != 0) {
            QVT_LOG_ERROR(
                QStringLiteral("folder scan: listing of %1 failed: %2").arg(listing->folder->path).arg(code));
            fail(code);
            return;
        }
        ScanPage page = job->takeBatch();
        listing->pages[slot] = std::move(page.rows);
        listing->answered[slot] = true;
        --listing->out;
        // The last page asked was full and the folder holds more: the rest of it, at once.
        const int32_t next = start + page.listed;
        if (slot + 1 == listing->pages.size() && page.listed >= kPageSize && next < page.totalCount)
            requestPagesFrom(listing, next, page.totalCount);
        takeFinishedListings();
        askFolders();
    });
    return job;
}

void QVTransportScanDataManage::takeFinishedListings() {
    // A folder's rows and subfolders are taken only after those of every folder (and page) before it, so
    // the table comes out breadth-first whatever order the answers came in; each page as soon as it can.
    while (isRunning() && !m_listings.empty()) {
        const std::shared_ptr<Listing> head = m_listings.front();
        while (isRunning() && head->taken < head->pages.size() && head->answered[head->taken]) {
            ListedRows rows = std::move(head->pages[head->taken]);
            head->pages[head->taken] = {};
            ++head->taken;
            takeRows(std::move(rows), head->toPath);
        }
        if (!head->done()) break;
        m_listings.pop_front();
    }
    if (!isRunning() || !m_listings.empty()) return;  // answers still out
    if (!m_createFolderArray.isEmpty())
        startCreateFolder();
    else
        scanSuccess();
}

void QVTransportScanDataManage::createFolderWithFolder(const QVFileInfoPtr &folder, const QString &toPath) {
    const QString path = withSlash(toPath);
    if (m_createFolderPaths.contains(path)) return;
    m_createFolderPaths.insert(path);
    // Existing ones too: the walk to each checks that no link stands on the way.
    m_createFolderArray.append({folder, path});
}

void QVTransportScanDataManage::startCreateFolder() {
    if (m_operateStyle == 2) {
        // The local folders of a download, all at once on a worker, in order (parents first), each
        // reached below the task's folder without following a link.
        QStringList paths;
        paths.reserve(m_createFolderArray.size());
        for (const PendingFolder &p : m_createFolderArray) paths << withSlash(p.toPath);
        struct Made {
            int failed = 0;
            int64_t refused = 0;
            QString refusedPath;
        };
        auto made = std::make_shared<Made>();
        auto *job = new QVCallJob([made, paths, root = m_targetRoot](QVCallJob::Done done) {
            plat::WorkPool::global().async([made, paths, root, done] {
                if (!QFileInfo::exists(root)) QDir().mkpath(root);  // the user's own folder, as chosen
                for (const QString &path : paths) {
                    const qvsafe::Resolved r =
                        path.startsWith(root)
                            ? qvsafe::resolveUnder(root, path.mid(root.size()), qvsafe::Target::Folder,
                                                   qvsafe::Create::Folders)
                            : qvsafe::Resolved{};
                    if (!path.startsWith(root) || r.fault == qvsafe::PathFault::BadName) {
                        made->refused = kQVUnsafeLocalNameCode;
                    } else if (r.fault == qvsafe::PathFault::Link || r.fault == qvsafe::PathFault::InTheWay) {
                        made->refused = kQVLocalLinkCode;
                    } else if (!r.ok()) {
                        ++made->failed;
                        continue;
                    } else {
                        continue;
                    }
                    made->refusedPath = path;
                    break;
                }
                done(kQVSuccessCode);
            });
        });
        step(job, [this, made](int64_t) {
            if (made->refused != 0) {
                QVT_LOG_ERROR(QStringLiteral("folder scan: local folder %1 refused (%2): a link or another "
                                             "item stands on the way")
                                  .arg(made->refusedPath)
                                  .arg(made->refused));
                fail(made->refused);
                return;
            }
            if (made->failed > 0) QVT_LOG_ERROR(QStringLiteral("not create a new cache directory"));
            m_createFolderArray.clear();
            scanSuccess();
        });
        return;
    }
    const QString path = withSlash(m_createFolderArray.first().toPath);
    const QString name = QDir(path).dirName();
    if (!QVFileManager::checkFileName(name)) {
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("上传时文件夹创建失败————包涵特殊符号"),
                      QStringLiteral("an upload's folder was not made: its name holds a character the device "
                                     "refuses"));
        operateNextFolder();
        return;
    }
    // One device folder made as a subjob; a folder the device did not make is logged, the scan goes on.
    auto *job =
        new QVOperationJob([service = storage(), at = QVNasPathInfo::sharePath(path, m_targetBucketId)](
                               QVJobDone done, std::function<void(qint64, qint64)>) {
            return service->qvNasCreateFolderWithPathInfo(at, std::move(done));
        });
    step(job, [this](int64_t code) {
        if (code != 0)
            PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP",
                          QStringLiteral("上传时文件夹创建失败 %1").arg(code),
                          QStringLiteral("an upload's folder was not made: %1").arg(code));
        operateNextFolder();
    });
}

void QVTransportScanDataManage::operateNextFolder() {
    m_createFolderArray.removeFirst();
    if (m_createFolderArray.isEmpty())
        scanSuccess();
    else
        startCreateFolder();
}

void QVTransportScanDataManage::scanSuccess() {
    const QVTaskFolderInfoPtr &info = m_scanFolderInfo;
    info->fileInfos = std::move(m_pathArray);
    info->freeCount = info->fileInfos.size();
    info->runLeft = -1;
    info->taskSize = m_sumSize;
    info->isScanProcess = true;
    finish(kQVSuccessCode);
}

QVNasFileListInfoPtr QVTransportScanDataManage::sendLoaclWithPath(const QString &path, int *error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return std::make_shared<QVNasFileListInfo>();
    }
    return listFolderFd(fd, path, error);
}

QVNasFileListInfoPtr QVTransportScanDataManage::listFolderFd(int folderFd, const QString &path, int *error) {
    auto listing = std::make_shared<QVNasFileListInfo>();
    if (error) *error = 0;
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        if (error) *error = errno;
        ::close(folderFd);
        return listing;
    }
    const int fd = ::dirfd(dir);
    int links = 0;
    struct Child {
        QString name;
        QVFileInfoPtr info;
    };
    std::vector<Child> children;
    const QString base = withSlash(path);
    constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) break;
        const char *raw = e->d_name;
        // Hidden names ("." and ".." among them) and archive leftovers are not transferred.
        if (raw[0] == '.' || std::strncmp(raw, "__MACOSX", 8) == 0) continue;
        struct statx st {};
        if (::statx(fd, raw, AT_SYMLINK_NOFOLLOW, kWanted, &st) != 0) continue;  // gone meanwhile
        if (S_ISLNK(st.stx_mode)) {
            // Never followed, to a folder or to a file: a link may lead anywhere on the disk (back up the
            // tree, into another user's files), and the device would get what it names. Left out, as
            // hidden names are; the log says so.
            ++links;
            continue;
        }
        const QString name = QFile::decodeName(raw);
        auto f = std::make_shared<QVFileInfo>();
        f->name = name;
        f->isFolder = S_ISDIR(st.stx_mode);
        if (f->isFolder) {
            f->type = QVFileTypeFolder;
            f->setDefault_imageName(QStringLiteral("file_folder"));
        } else {
            const QVFileTypeInfo t = QVPrivateTools::fileTypeForName(name.toLower());
            f->type = t.fileType;
            f->setDefault_imageName(t.imagePath);
        }
        // The birth time where the file system keeps one, else the last change of the content.
        const bool born = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec > 0;
        f->date = static_cast<uint64_t>(born ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec);
        f->path = f->isFolder ? base + name + '/' : base + name;
        f->size = f->isFolder ? 0 : static_cast<uint64_t>(st.stx_size);
        children.push_back({name, std::move(f)});
    }
    const int readError = errno;
    ::closedir(dir);
    if (links > 0)
        QVT_LOG_INFO(QStringLiteral("folder scan: %1 symbolic link(s) in %2 left out").arg(links).arg(path));
    if (readError != 0 && error) *error = readError;
    std::sort(children.begin(), children.end(),
              [](const Child &a, const Child &b) { return QString::compare(a.name, b.name) < 0; });
    listing->fileList.reserve(static_cast<qsizetype>(children.size()));
    for (Child &c : children) listing->fileList.append(std::move(c.info));
    listing->count = listing->totalCount = static_cast<int32_t>(listing->fileList.size());
    return listing;
}
