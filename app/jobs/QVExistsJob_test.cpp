#include "jobs/QVExistsJob.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "test_util.h"
#include "tools/QVResultCodes.h"

namespace {

// The path-exists check as the bridge makes it: the exchange on the caller's thread, the completion run
// there too before the call returns. Records where it was called; may hold the answer until released.
class BlockingExists final : public QVNasStorageService {
  public:
    std::optional<int64_t> code;  // none: no response
    std::atomic<bool> hold{false};
    std::atomic<int> calls{0};
    std::atomic<bool> calledOnMain{false};
    std::atomic<bool> returned{false};  // the call has returned (its completion ran)
    QString path;

    QVNasRequestInfoPtr qvNasIsExistedWithPathInfo(const QVNasPathInfoPtr &at,
                                                   QVNasCompletionBlock completion) override {
        ++calls;
        if (plat::isMainThread()) calledOnMain = true;
        path = at ? at->operatePath : QString();
        while (hold) QThread::usleep(200);
        QVNasResponseInfoPtr r;
        if (code) {
            r = std::make_shared<QVNasResponseInfo>();
            r->responseCode = *code;
        }
        completion(r);
        returned = true;
        return std::make_shared<QVNasRequestInfo>();
    }
};

}  // namespace

TEST(ExistsJob, AsksFromAWorkerThatNeedsNoMainAndEndsOnMainWithTheAnswersCode) {
    const struct {
        const char *what;
        std::optional<int64_t> answer;
        int64_t result;
    } cases[] = {
        {"exists", 0, kQVSuccessCode},
        {"not there", 110001, 110001},
        {"the device could not be asked", -9003, -9003},
        {"no response", std::nullopt, kQVNoResponseCode},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto service = std::make_shared<BlockingExists>();
        service->code = c.answer;
        QObject owner;
        QVOperationJob *job = qvMakeExistsJob(service, QVNasPathInfo::sharePath("/a/b", 7), &owner);
        job->setAutoDelete(false);
        int results = 0;
        bool onMain = false;
        QObject::connect(job, &QVJob::result, &owner, [&](qint64, const QString &) {
            ++results;
            onMain = plat::isMainThread();
        });
        job->start();
        // Main does not spin: the worker still gets its answer and goes free; the job ends only once main
        // runs.
        ASSERT_TRUE(plat::WorkPool::global().waitForDone(10000));
        EXPECT_TRUE(service->returned.load());
        EXPECT_FALSE(job->hasEnded());
        ASSERT_TRUE(fwtest::spinUntil([&] { return job->hasEnded(); }));
        EXPECT_EQ(job->code(), c.result);
        EXPECT_EQ(service->calls.load(), 1);
        EXPECT_FALSE(service->calledOnMain.load());
        EXPECT_EQ(service->path, "/a/b");
        EXPECT_EQ(results, 1);
        EXPECT_TRUE(onMain);
    }
}

TEST(ExistsJob, AKillEndsItAtOnceAndTheLateAnswerIsDropped) {
    auto service = std::make_shared<BlockingExists>();
    service->code = 0;
    service->hold = true;
    QObject owner;
    QVOperationJob *job = qvMakeExistsJob(service, QVNasPathInfo::sharePath("/x", 7), &owner);
    job->setAutoDelete(false);
    QList<qint64> results;
    QObject::connect(job, &QVJob::result, &owner, [&](qint64 code, const QString &) { results << code; });
    job->start();
    ASSERT_TRUE(fwtest::spinUntil([&] { return service->calls.load() == 1; }));
    job->kill();
    EXPECT_EQ(results, QList<qint64>{kQVCancelledCode});
    // The device answers after all: its worker goes free and the job says nothing more.
    service->hold = false;
    ASSERT_TRUE(fwtest::spinUntil([&] { return service->returned.load(); }));
    fwtest::drain();
    EXPECT_EQ(results, QList<qint64>{kQVCancelledCode});
}
