#include "jobs/QVCompositeJob.h"

#include <gtest/gtest.h>

#include <QThread>
#include <thread>

#include "jobs/QVCallJob.h"
#include "test_util.h"

namespace {

// A step that ends when the test says so, from a worker or from main; its cancel is counted.
struct Step {
    QVCallJob::Done done;
    int cancels = 0;
    QVCallJob *make() {
        return new QVCallJob([this](QVCallJob::Done d) { done = std::move(d); }, [this] { ++cancels; });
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

}  // namespace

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
