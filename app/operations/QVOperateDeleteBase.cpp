/*
 * A mutex guards the installed maker; each call copies it under the lock and runs the copy after
 * release, so a maker may itself call qvSetDeleteJobMaker() without deadlock.
 */
#include "operations/QVOperateDeleteBase.h"

#include <mutex>

#include "operations/QVOperateDeleteManage.h"

namespace {
std::mutex g_deleteMu;
QVDeleteJobMaker g_deleteMaker;
}  // namespace

QVJob *qvMakeDeleteJob(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders) {
    QVDeleteJobMaker maker;
    {
        std::lock_guard lock(g_deleteMu);
        maker = g_deleteMaker;
    }
    QVJob *job = maker ? maker(files, folders) : nullptr;
    if (!job) job = new QVDeleteJob(files, folders);
    QList<QVFolderRef> changed;
    // Null entries are skipped, and siblings append the same parent once each.
    for (const QList<QVFileInfoPtr> *group : {&files, &folders})
        for (const QVFileInfoPtr &e : *group)
            if (e) changed.append(QVFolderRef::parentOf(e->userId, e->path));
    job->setChangedFolders(changed);
    return job;
}

void qvSetDeleteJobMaker(QVDeleteJobMaker maker) {
    std::lock_guard lock(g_deleteMu);
    g_deleteMaker = std::move(maker);
}
