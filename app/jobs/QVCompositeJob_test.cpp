#include "jobs/QVCompositeJob.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QThread>
#include <algorithm>
#include <memory>
#include <thread>

#include "jobs/QVCallJob.h"
#include "platform/Scheduler.h"
#include "test_util.h"

namespace {

// A step that ends when the test says so, from a worker or from main; its cancel is counted.
struct Step {
    QVCallJob::Done done;
    int cancels = 0;
    int64_t timeoutMs = 0;
    QVCallJob *make() {
        auto *job = new QVCallJob([this](QVCallJob::Done d) { done = std::move(d); }, [this] { ++cancels; });
        job->setTimeoutMs(timeoutMs);
        return job;
    }
    void endOnWorker(int64_t code) {
        QVCallJob::Done d = done;
        std::thread([d, code] { d(code); }).join();
    }
};

// Runs `steps` one after the other; ends with the first failure or after the last.
class Sequence final : public QVCompositeJob {
  public:
    explicit Sequence(QList<Step *> steps) : m_steps(std::move(steps)) {}
    QList<int64_t> heard;

  protected:
    void doStart() override { next(); }
    void subjobEnded(QVJob *job, int64_t code, const QString &text) override {
        heard << code;
        if (code != kQVSuccessCode) return QVCompositeJob::subjobEnded(job, code, text);
        next();
    }

  private:
    void next() {
        if (m_next >= m_steps.size()) return finish(kQVSuccessCode);
        startSubjob(m_steps[m_next++]->make());
    }
    QList<Step *> m_steps;
    int m_next = 0;
};

struct Outcome {
    int results = 0;
    int64_t code = 1;
    Qt::HANDLE thread = nullptr;
};

void listen(QVJob *job, Outcome &o) {
    QObject::connect(job, &QVJob::result, [&o](qint64 code, const QString &) {
        ++o.results;
        o.code = code;
        o.thread = QThread::currentThreadId();
    });
}

// Queues its steps (at most `limit` running), in order; ends as the default composite does. `log` gets
// "+i" when step i starts and "-i" when it ends; the most running at once is kept.
class Queue final : public QVCompositeJob {
  public:
    Queue(QList<Step *> steps, int limit) : m_steps(std::move(steps)) { setQueueLimit(limit); }
    QStringList log;
    int running = 0, mostRunning = 0;
    QList<int> stepResults;  // per step, results heard
    // Queued ahead of the waiting ones when step `after` ended.
    Step *followUp = nullptr;
    int after = -1;
    bool together = false;  // all queued in one call, ahead

  protected:
    void doStart() override {
        stepResults = QList<int>(m_steps.size() + 1, 0);
        if (!together) {
            for (int i = 0; i < m_steps.size(); ++i) queue(i, false);
            return;
        }
        QList<QVJob *> jobs;
        for (int i = 0; i < m_steps.size(); ++i) jobs << make(i);
        queueSubjobs(jobs, true);
    }
    void subjobEnded(QVJob *job, int64_t code, const QString &text) override {
        if (m_index.value(job) == after && followUp) queue(int(m_steps.size()), true);
        QVCompositeJob::subjobEnded(job, code, text);
    }

  private:
    void queue(int i, bool ahead) { queueSubjob(make(i), ahead); }
    QVJob *make(int i) {
        QVJob *job = i < m_steps.size() ? m_steps[i]->make() : followUp->make();
        m_index.insert(job, i);
        auto started = std::make_shared<bool>(false);
        connect(job, &QVJob::started, this, [this, i, started] {
            *started = true;
            log << QString("+%1").arg(i);
            mostRunning = std::max(mostRunning, ++running);
        });
        connect(job, &QVJob::result, this, [this, i, started] {
            if (*started) {
                log << QString("-%1").arg(i);
                --running;
            }
            ++stepResults[i];
        });
        return job;
    }
    QList<Step *> m_steps;
    QHash<QVJob *, int> m_index;
};

}  // namespace

// Queued subjobs start in queue order, never more than the limit at once, each as an earlier one ends;
// one queued ahead from a subjob's end takes the place that subjob left.
TEST(CompositeJob, QueuedSubjobsRunAtMostTheLimitAtOnceInOrder) {
    Step s[5];
    Step follow;
    auto *job = new Queue({&s[0], &s[1], &s[2], &s[3], &s[4]}, 2);
    job->followUp = &follow;
    job->after = 1;
    job->setAutoDelete(false);
    Outcome o;
    listen(job, o);
    job->start();
    EXPECT_EQ(job->log, (QStringList{"+0", "+1"}));
    EXPECT_EQ(job->queuedRunning(), 2);
    EXPECT_EQ(job->queuedWaiting(), 3);
    s[1].endOnWorker(kQVSuccessCode);  // the second ends first: its follow-up goes before 2, 3 and 4
    ASSERT_TRUE(fwtest::spinUntil([&] { return bool(follow.done); }));
    EXPECT_FALSE(s[2].done);
    s[0].endOnWorker(kQVSuccessCode);
    ASSERT_TRUE(fwtest::spinUntil([&] { return bool(s[2].done); }));
    follow.done(kQVSuccessCode);  // on main: the next starts before done() returns
    EXPECT_TRUE(s[3].done);
    s[3].endOnWorker(kQVSuccessCode);
    ASSERT_TRUE(fwtest::spinUntil([&] { return bool(s[4].done); }));
    s[2].endOnWorker(kQVSuccessCode);
    s[4].endOnWorker(kQVSuccessCode);
    ASSERT_TRUE(fwtest::spinUntil([&] { return o.results == 1; }));
    fwtest::drain();
    EXPECT_EQ(job->log,
              (QStringList{"+0", "+1", "-1", "+5", "-0", "+2", "-5", "+3", "-3", "+4", "-2", "-4"}));
    EXPECT_EQ(job->mostRunning, 2);
    EXPECT_EQ(o.results, 1);
    EXPECT_EQ(o.code, kQVSuccessCode);
    EXPECT_EQ(job->stepResults, (QList<int>{1, 1, 1, 1, 1, 1}));
    delete job;
}

// Several queued in one call keep their order, also ahead and with places free.
TEST(CompositeJob, SubjobsQueuedTogetherKeepTheirOrder) {
    Step s[5];
    auto *job = new Queue({&s[0], &s[1], &s[2], &s[3], &s[4]}, 3);
    job->together = true;
    job->setAutoDelete(false);
    Outcome o;
    listen(job, o);
    job->start();
    EXPECT_EQ(job->log, (QStringList{"+0", "+1", "+2"}));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s[i].done) << i;
        s[i].done(kQVSuccessCode);
    }
    EXPECT_EQ(job->log, (QStringList{"+0", "+1", "+2", "-0", "+3", "-1", "+4", "-2", "-3", "-4"}));
    EXPECT_EQ(o.results, 1);
    EXPECT_EQ(o.code, kQVSuccessCode);
    delete job;
}

// However the composite ends while some queued subjobs wait, those never start (nothing is sent, nothing
// cancelled) and each still gives one result; the running ones are killed by a kill.
TEST(CompositeJob, AnEndDropsTheWaitingSubjobsUnstarted) {
    enum class Ending { Killed, AFailure };
    const struct {
        const char *name;
        Ending ending;
        int64_t code;
        int cancels;  // of the running ones
    } cases[] = {
        {"killed", Ending::Killed, kQVCancelledCode, 2},
        {"a subjob fails", Ending::AFailure, 110206, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Step s[5];
        auto *job = new Queue({&s[0], &s[1], &s[2], &s[3], &s[4]}, 2);
        job->setAutoDelete(false);
        Outcome o;
        listen(job, o);
        job->start();
        ASSERT_TRUE(s[0].done && s[1].done);
        if (c.ending == Ending::Killed) {
            job->kill();
        } else {
            s[0].endOnWorker(110206);
            ASSERT_TRUE(fwtest::spinUntil([&] { return o.results == 1; }));
        }
        EXPECT_EQ(job->queuedWaiting(), 0);
        // Late answers of the running ones change nothing.
        s[0].endOnWorker(kQVSuccessCode);
        s[1].endOnWorker(kQVSuccessCode);
        fwtest::drain();
        EXPECT_EQ(o.results, 1);
        EXPECT_EQ(o.code, c.code);
        for (int i = 2; i < 5; ++i) {
            EXPECT_FALSE(s[i].done) << i;
            EXPECT_EQ(s[i].cancels, 0) << i;
        }
        EXPECT_EQ(s[0].cancels + s[1].cancels, c.cancels);
        EXPECT_EQ(job->mostRunning, 2);
        EXPECT_EQ(job->stepResults, (QList<int>{1, 1, 1, 1, 1, 0}));
        EXPECT_FALSE(job->log.contains("+2"));
        delete job;
    }
}

// A queued subjob's time-out counts from its start, not from its queueing.
TEST(CompositeJob, AQueuedSubjobsTimeOutCountsFromItsStart) {
    plat::FakeScheduler clock;
    Step first, second;
    first.timeoutMs = second.timeoutMs = 1000;
    auto *job = new Queue({&first, &second}, 1);
    job->setAutoDelete(false);
    Outcome o;
    listen(job, o);
    job->start();
    ASSERT_TRUE(first.done);
    EXPECT_FALSE(second.done);
    clock.advance(900);
    first.done(kQVSuccessCode);  // ends at 900 ms; the second starts now
    ASSERT_TRUE(second.done);
    clock.advance(900);  // 1800 ms after it was queued, 900 after its start
    EXPECT_EQ(o.results, 0);
    clock.advance(100);
    EXPECT_EQ(o.results, 1);
    EXPECT_EQ(o.code, kQVTimedOutCode);
    delete job;
}

// Every way a composite ends gives one result on main; a kill reaches the subjob under way, and whatever it
// says after that is dropped.
TEST(CompositeJob, EndsOnceOnMainWhicheverWayItEnds) {
    enum class Ending { AllDone, SecondFails, KilledDuringSecond };
    const struct {
        const char *name;
        Ending ending;
        int64_t code;
        QList<int64_t> heard;
        int cancels;
    } cases[] = {
        {"all done", Ending::AllDone, kQVSuccessCode, {0, 0}, 0},
        {"the second fails", Ending::SecondFails, 110206, {0, 110206}, 0},
        {"killed during the second", Ending::KilledDuringSecond, kQVCancelledCode, {0}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Step first, second;
        auto *job = new Sequence({&first, &second});
        job->setAutoDelete(false);
        Outcome o;
        listen(job, o);
        job->start();
        ASSERT_TRUE(first.done);
        first.endOnWorker(kQVSuccessCode);
        ASSERT_TRUE(fwtest::spinUntil([&] { return bool(second.done); }));
        EXPECT_EQ(job->subjobs().size(), 1);
        switch (c.ending) {
            case Ending::AllDone:
                second.endOnWorker(kQVSuccessCode);
                break;
            case Ending::SecondFails:
                second.endOnWorker(110206);
                break;
            case Ending::KilledDuringSecond:
                job->kill();
                second.endOnWorker(kQVSuccessCode);  // late: dropped
                break;
        }
        ASSERT_TRUE(fwtest::spinUntil([&] { return o.results == 1; }));
        fwtest::drain();
        EXPECT_EQ(o.results, 1);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.thread, QThread::currentThreadId());
        EXPECT_EQ(job->heard, c.heard);
        EXPECT_EQ(first.cancels + second.cancels, c.cancels);
        EXPECT_TRUE(job->subjobs().isEmpty());
        delete job;
    }
}

// A call answered on main ends its job before `done` returns; one answered elsewhere ends it on main; an
// answer after a kill changes nothing.
TEST(CompositeJob, ACallJobEndsWhereItsAnswerComes) {
    {
        Step s;
        QVCallJob *job = s.make();
        job->setAutoDelete(false);
        Outcome o;
        listen(job, o);
        job->start();
        s.done(7);
        EXPECT_EQ(o.results, 1) << "ended inside done()";
        EXPECT_EQ(o.code, 7);
        s.done(8);  // a second answer
        fwtest::drain();
        EXPECT_EQ(o.results, 1);
        delete job;
    }
    {
        Step s;
        QVCallJob *job = s.make();
        job->setAutoDelete(false);
        Outcome o;
        listen(job, o);
        job->start();
        s.endOnWorker(0);
        EXPECT_EQ(o.results, 0) << "handed to main";
        ASSERT_TRUE(fwtest::spinUntil([&] { return o.results == 1; }));
        EXPECT_EQ(o.thread, QThread::currentThreadId());
        delete job;
    }
    {
        Step s;
        QVCallJob *job = s.make();
        Outcome o;
        listen(job, o);
        job->start();
        job->kill();
        EXPECT_EQ(s.cancels, 1);
        s.endOnWorker(0);
        s.done(0);
        fwtest::drain();
        EXPECT_EQ(o.results, 1);
        EXPECT_EQ(o.code, kQVCancelledCode);
    }
}
