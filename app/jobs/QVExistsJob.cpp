#include "jobs/QVExistsJob.h"

#include "platform/WorkPool.h"

QVOperationJob *qvMakeExistsJob(QVNasStorageServicePtr service, QVNasPathInfoPtr at, QObject *parent) {
    return new QVOperationJob(
        [service = std::move(service), at = std::move(at)](QVJobDone done,
                                                           std::function<void(qint64, qint64)>) {
            // The exchange and its answer take a worker, never main; the job hands the answer to main.
            plat::WorkPool::global().async([service, at, done = std::move(done)] {
                if (service)
                    service->qvNasIsExistedWithPathInfo(at, done);
                else
                    done(nullptr);
            });
            return QVNasRequestInfoPtr();
        },
        {}, parent);
}
