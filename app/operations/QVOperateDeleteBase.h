// The delete operation as the windows use it: a job made by qvMakeDeleteJob(), QVDeleteJob
// (QVOperateDeleteManage.h) unless a test installed another maker. Whatever made it, the job carries the
// folders of the entries as its changed folders, so every open list of them asks again at its end.
#pragma once

#include <QList>
#include <QObject>
#include <functional>

#include "jobs/QVJob.h"
#include "model/QVFileInfo.h"

// A delete job of the entries (not started); null only when a maker made none.
using QVDeleteJobMaker =
    std::function<QVJob *(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders)>;
QVJob *qvMakeDeleteJob(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders);
void qvSetDeleteJobMaker(QVDeleteJobMaker maker);
