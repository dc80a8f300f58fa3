// A transfer task followed as a job: progress while it moves, one result whatever ends it, and the
// scheduler's own commands to start and pause it.
#include <gtest/gtest.h>

#include <QObject>

#include "QVNotifications.h"
#include "platform/NotificationCenter.h"
#include "testing/app_test_util.h"
#include "transfers/QVTransferTaskJob.h"
#include "transfers/logic/QVTransferCommands.h"

using apptest::drain;

namespace {

// The scheduler's lists from memory; the single-task commands only noted.
struct Scheduler final : QVTransferCommands {
    QList<QVTaskInfoPtr> moving, finished;
    QStringList calls;
    void startSingleTransportTask(const QVTaskInfoPtr &) override { calls << QStringLiteral("start"); }
    void pauseSingleTask(const QVTaskInfoPtr &t) override {
        calls << QStringLiteral("pause");
        t->taskStatus = QVTransportTaskStatusPause;
    }
    QList<QVTaskInfoPtr> transportDatas(int64_t) override { return moving; }
    QList<QVTaskInfoPtr> successDatas(int64_t) override { return finished; }
};

QVTaskInfoPtr download(int64_t status) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = 7;
    t->taskType = QVTransportTaskTypeDownload;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    auto f = std::make_shared<QVFileInfo>();
    f->path = QStringLiteral("/movie.bin");
    f->name = QStringLiteral("movie.bin");
    f->size = 1000;
    t->setTaskOperateInfo(f);
    return t;
}

void postFiles(const QVTaskInfoPtr &t) {
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_QVTransportFilesNotification),
                                                   QVariant::fromValue(t));
}
void postCount() {
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification));
}

enum class Ending { Finished, Failed, NameAtTarget, Killed, Removed };

}  // namespace

TEST(TransferTaskJob, FollowsTheTaskToOneResultWhateverEndsIt) {
    const struct {
        const char *name;
        Ending ending;
        int64_t code;
        QStringList calls;
    } cases[] = {
        {"finished", Ending::Finished, kQVSuccessCode, {"start"}},
        {"failed", Ending::Failed, 10008, {"start"}},
        {"name at the target", Ending::NameAtTarget, kQVNameTakenCode, {"start"}},
        {"killed", Ending::Killed, kQVCancelledCode, {"start", "pause"}},
        {"taken off the queue", Ending::Removed, kQVCancelledCode, {"start"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        QVTransferCommands::setShared(&scheduler);
        QObject owner;
        const QVTaskInfoPtr task = download(QVTransportTaskStatusWait);
        scheduler.moving = {task};
        auto *job = new QVTransferTaskJob(task, &owner);
        int results = 0;
        int64_t code = -100;
        QString text;
        QList<std::pair<qint64, qint64>> progress;
        QObject::connect(job, &QVJob::progress, &owner, [&](qint64 d, qint64 t) { progress.append({d, t}); });
        QObject::connect(job, &QVJob::result, &owner, [&](qint64 k, const QString &t) {
            ++results;
            code = k;
            text = t;
        });
        job->start();
        EXPECT_TRUE(job->isRunning()) << "a waiting task is not an end";

        // The runner moves it: progress in bytes of the task's total.
        task->taskStatus = QVTransportTaskStatusTransport;
        task->taskProgress = 0.25;
        postFiles(task);
        drain();
        ASSERT_EQ(progress.size(), 1);
        EXPECT_EQ(progress.first(), (std::pair<qint64, qint64>{250, 1000}));

        switch (c.ending) {
            case Ending::Finished:
                task->taskStatus = QVTransportTaskStatusFinish;
                scheduler.moving.clear();
                scheduler.finished = {task};
                postCount();
                break;
            case Ending::Failed:
                task->taskStatus = QVTransportTaskStatusFail;
                task->taskErrorCode = 10008;
                postFiles(task);
                break;
            case Ending::NameAtTarget:
                task->taskStatus = QVTransportTaskStatusSameName;
                postFiles(task);
                break;
            case Ending::Killed:
                job->kill();
                break;
            case Ending::Removed:
                scheduler.moving.clear();
                postCount();
                break;
        }
        drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text.isEmpty(), qvIsQuietCode(c.code)) << text.toStdString();
        EXPECT_EQ(scheduler.calls, c.calls);

        // Nothing more is heard once it has ended.
        task->taskStatus = QVTransportTaskStatusFail;
        postFiles(task);
        postCount();
        drain();
        EXPECT_EQ(results, 1);
        QVTransferCommands::setShared(nullptr);
    }
}
