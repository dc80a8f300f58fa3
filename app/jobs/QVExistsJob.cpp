#include "jobs/QVExistsJob.h"

#include "platform/WorkPool.h"

QVOperationJob *qvMakeExistsJob(QVNasStorageServicePtr service, QVNasPathInfoPtr at, QObject *parent) {
    return new QVOperationJob(
        [service = std::move(service), at = std::move(at)](QVJobDone done,
                                                           std::function<void(qint64, qint64)>) {
            // The worker waits there until main has taken the answer; main itself never waits on the device.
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
