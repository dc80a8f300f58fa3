// What the tests of the transfer queue share: a request made through addTransfers and waited for by its
// job's result, and a wait for the queue's lane to have done what was asked and main to have the rows.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/Scheduler.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/transfers_test_util.h"

namespace transfertest {

// What a request's job ended with.
struct Enqueued {
    bool ended = false;
    int64_t code = 0;
    QString text;
    QList<QVTaskInfoPtr> added;  // main's rows of the tasks that joined (they follow the queue)
};

// Waits for `job`'s result (it may have ended already).
inline Enqueued waitFor(QVTransferEnqueueJob *job, int ms = 20000) {
    auto out = std::make_shared<Enqueued>();
    if (!job) return *out;
    if (job->hasEnded()) return {true, job->code(), job->text(), job->added()};
    QPointer<QVTransferEnqueueJob> p(job);
    QObject::connect(job, &QVJob::result, job, [out, p](qint64 code, const QString &text) {
        out->ended = true;
        out->code = code;
        out->text = text;
        if (p) out->added = p->added();
    });
    EXPECT_TRUE(apptest::spinUntil([&] { return out->ended; }, ms)) << "the request's job never ended";
    return *out;
}

// A request through the scheduler, waited for: the rows of the tasks that joined.
inline QList<QVTaskInfoPtr> addAndWait(QVOperateTransportManage &m, const QList<QVFileInfoPtr> &files,
                                       int64_t type, const QVFileInfoPtr &target, int ms = 20000) {
    return waitFor(m.addTransfers(files, target, static_cast<QVTransferDirection>(type)), ms).added;
}

// Everything handed to the queue's lane so far is done, and what it sent main has been applied.
// Three round trips, since main answers some of what the lane sends (a task handed over and not started).
inline bool settle(QVOperateTransportManage &m, int ms = 20000) {
    QVTransferQueue &q = m.queue();
    for (int round = 0; round < 3; ++round) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Twice round the lane: what the first round's work posted to the lane (its rows' flush) goes first.
        q.onLane([&q, done] { q.onLane([done] { done->store(true); }); });
        if (!apptest::spinUntil([&] { return done->load(); }, ms)) return false;
        apptest::drain();
        // A big snapshot goes in over several turns of the loop.
        if (!apptest::spinUntil([&] { return !m.isApplying(); }, ms)) return false;
    }
    return true;
}

// A run's report as the queue hears it: the values of `row` (a copy) with `status`.
inline QVTransferReport reportOf(const QVTaskInfoPtr &row, int64_t status, bool ended = false) {
    QVTransferReport r;
    r.task = row->rowCopy();
    r.task->taskStatus = status;
    if (status == QVTransportTaskStatusFinish && r.task->taskFinishDate == 0)
        r.task->taskFinishDate = 1'700'000'000;
    r.store = QVTransferReport::Store::Whole;
    r.ended = ended;
    return r;
}

// A progress box that shows nothing (the logic tests have no windows).
struct QuietBox final : QVProgressBoxHost {
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &, Mode, int) override {}
    void finishBox(const QString &, int) override {}
};

// The scheduler, its queue on the lane and its runs as in the program, for a fresh account, against the
// fake framework on a fake clock; torn down with every held answer let go.
class QueueFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        QVPrivateTools::setProgressBoxHost(&box);
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        plat::Scheduler::setCurrent(&clock);
        m().quitTransportLifeCycle();
        code = freshCode();
        signInAs(code);
        m().setPicking(true);
        m().startAllTransportTask();
    }
    void TearDown() override {
        m().quitTransportLifeCycle();
        m().setPicking(false);
        fake.releaseAllHeld();
        apptest::drain();
        settle(m());
        apptest::settleWorkers();
        signInAs(QString());
        plat::Scheduler::setCurrent(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVPrivateTools::setProgressBoxHost(nullptr);
    }
    static QVOperateTransportManage &m() { return QVOperateTransportManage::shareTransportInstance(); }

    QuietBox box;
    FakeFramework fake;
    plat::FakeScheduler clock;
    QTemporaryDir tmp;
    QString code;
};

}  // namespace transfertest
