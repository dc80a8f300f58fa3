// The path-exists check (64) as a job, for callers on main. The service makes this check's device exchange
// on the thread that calls it and answers there before the call returns; the job therefore makes the call
// on a work-pool thread, never on main, and the answer reaches main as the job's result, as any request
// job's does. Its code: 0 the path exists; the device's code when it does not (110001, 110202...);
// negative when the device could not be asked, kQVNoResponseCode when no answer came. Nothing to cancel:
// a kill only drops the answer.
#pragma once

#include <QObject>

#include "jobs/QVRequestJob.h"
#include "model/QVNasPathInfo.h"
#include "service/QVNasStorageService.h"

QVOperationJob *qvMakeExistsJob(QVNasStorageServicePtr service, QVNasPathInfoPtr at,
                                QObject *parent = nullptr);
