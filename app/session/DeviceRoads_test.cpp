// The session's one word on whether the device can be reached, as the device's roads feed it: a command's
// result through the request road, a transfer's run through its job. The device is the fake framework; the
// transfer queue and its runs go as in the program.
#include <gtest/gtest.h>

#include "QVNotifications.h"
#include "jobs/QVRequestJob.h"
#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVResultCodes.h"
#include "tools/QVRetryPause.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::drain;
using apptest::spinUntil;

namespace {

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

class DeviceRoads : public QueueFixture {
  protected:
    void SetUp() override {
        QueueFixture::SetUp();
        session().setReconnectRetries(true);  // the main window open on the device
    }
    void TearDown() override {
        session().setReconnectRetries(false);
        QueueFixture::TearDown();
    }
    // A command on the request road, answered with `code`; true once its result came.
    bool command(int64_t code) {
        fake.script("qvNasCreateFolderWithPathInfo", FakeAnswer().withCode(code));
        auto *job = new QVOperationJob([](QVJobDone done, std::function<void(qint64, qint64)>) {
            const auto path = QVNasPathInfo::sharePath(QStringLiteral("/new"), 5);
            return QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasCreateFolderWithPathInfo(path, std::move(done));
        });
        bool ended = false;
        QObject::connect(job, &QVJob::result, job, [&ended](qint64, const QString &) { ended = true; });
        job->start();
        return spinUntil([&] { return ended; });
    }
};

// What an end says of the device: not reached, reached, or nothing.
enum Word { Refused, Reached, Unchanged };

}  // namespace

// A road code says that the device was not reached, whatever reached it before; anything the device answered
// (success, or a refusal of its own) that it was; what neither the device nor its road said (nothing sent,
// a local fault, a cancel, the cloud's silence) leaves the word as it was. The bar follows the word.
TEST_F(DeviceRoads, EachCommandsEndSaysWhetherTheDeviceWasReached) {
    const struct {
        const char *name;
        int64_t code;
        Word word;
    } cases[] = {
        {"the connect refused", kQVLinkFailedCode, Refused},
        {"the connection closed", kQVSocketClosedCode, Refused},
        {"the link's wait ran out", kQVLinkNoReplyCode, Refused},
        {"the device silent until the job's time-out", kQVTimedOutCode, Refused},
        {"the device unreachable", kQVDeviceUnreachableCode, Refused},
        {"success", kQVSuccessCode, Reached},
        {"the device's own refusal", kQVNameTakenCode, Reached},
        {"a full disk on the device", kQVDiskFullCode, Reached},
        {"nothing sent: not available", kQVNotAvailableCode, Unchanged},
        {"a local fault", kQVLocalDiskErrorCode, Unchanged},
        {"a cancel", kQVCancelledCode, Unchanged},
        {"the cloud's silence", kQVNoReplyCode, Unchanged},
    };
    for (const auto &c : cases)
        for (const bool refusedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (refusedBefore ? ", refused before" : ", reached before"));
            ASSERT_TRUE(command(refusedBefore ? kQVLinkFailedCode : kQVSuccessCode));
            ASSERT_EQ(session().deviceRoadsRefuse(), refusedBefore);
            ASSERT_TRUE(command(c.code));
            const bool refused = c.word == Unchanged ? refusedBefore : c.word == Refused;
            EXPECT_EQ(session().deviceRoadsRefuse(), refused);
            EXPECT_EQ(session().reconnectState().unreachable, refused);
            EXPECT_EQ(session().reconnectState().notConnected, refused);
        }
    // The session's own window gone: the word goes with it, and nothing is said till it opens again.
    session().setReconnectRetries(false);
    EXPECT_FALSE(session().deviceRoadsRefuse());
    ASSERT_TRUE(command(kQVLinkFailedCode));
    EXPECT_FALSE(session().reconnectState().notConnected);
}

// A transfer's run: a run whose connect the device refuses says that the device was not reached (the task
// waits for it); the next run that the device answers says that it was.
TEST_F(DeviceRoads, ATransfersRunSaysWhetherTheDeviceWasReached) {
    // The session's own question while the roads refuse goes unanswered: the word comes from the runs.
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().held());
    ASSERT_TRUE(command(kQVSuccessCode));
    const char *download = "qvNasDownloadFileToLocalPath";
    fake.setDefaultAnswer(download, FakeAnswer().withCode(kQVLinkFailedCode));
    const auto rows = addAndWait(m(), {entry("/dev/a.jpg", 5)}, 2, entry(tmp.path(), 0, true));
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(spinUntil([&] {
        drain();
        return session().deviceRoadsRefuse();
    }));
    EXPECT_TRUE(session().reconnectState().unreachable);
    const int tried = fake.callCount(download);
    EXPECT_GE(tried, 1);
    // The device takes requests again: the task's next try moves the file's bytes.
    fake.setDefaultAnswer(download, FakeAnswer().withBytes({5}));
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(1000);
        drain();
        return !session().deviceRoadsRefuse();
    }));
    EXPECT_GT(fake.callCount(download), tried);
    EXPECT_FALSE(session().reconnectState().notConnected);
}

// What a run says is whether the device answered in it (bytes of it, or a reply of its own), not whether a
// file of it ended: a file that failed on this computer before anything came says nothing. Each run starts
// with the roads refusing; it leaves them so, or says that the device was reached.
TEST_F(DeviceRoads, ATransfersRunSaysWhatTheDeviceAnswered) {
    const char *download = "qvNasDownloadFileToLocalPath";
    const struct {
        const char *name;
        FakeAnswer answer;
        Word word;
    } cases[] = {
        {"a local fault, nothing came", FakeAnswer().withCode(kQVLocalDiskErrorCode), Unchanged},
        {"the device's own refusal", FakeAnswer().withCode(kQVNoFileDetailsCode), Reached},
        {"bytes, then a local fault", FakeAnswer().withBytes({16384}).withCode(kQVLocalDiskErrorCode),
         Reached},
        {"bytes, then the road cut", FakeAnswer().withBytes({16384}).withCode(kQVDownloadCutCode), Reached},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(command(kQVLinkFailedCode));
        ASSERT_TRUE(session().deviceRoadsRefuse());
        fake.script(download, c.answer);
        const QString file = QStringLiteral("/dev/f%1.bin").arg(n++);
        const auto rows = addAndWait(m(), {entry(file, 100000)}, 2, entry(tmp.path(), 0, true));
        ASSERT_EQ(rows.size(), 1);
        // The run's end: the word changed, or (a run that says nothing) its task failed.
        ASSERT_TRUE(spinUntil([&] {
            drain();
            return c.word == Reached ? !session().deviceRoadsRefuse()
                                     : rows.first()->taskStatus == QVTransportTaskStatusFail;
        }));
        ASSERT_TRUE(settle(m()));
        EXPECT_EQ(session().deviceRoadsRefuse(), c.word == Unchanged);
    }
}

// A run that stopped with nothing answered, cut, reset or left silent, is no settled word: its job asks the
// device one question, and that answer alone moves the bar (it flipped for a moment after every hung try).
// A connect refused on the way is settled at once.
TEST_F(DeviceRoads, OnlyASettledAnswerMovesTheBar) {
    const char *download = "qvNasDownloadFileToLocalPath", *question = "qvNasIsExistedWithPathInfo";
    const struct {
        const char *name;
        int64_t runCode, questionCode;
        bool refused;
    } cases[] = {
        {"cut, the question answered", kQVDownloadCutCode, kQVSuccessCode, false},
        {"the connection closed, the question answered", kQVSocketClosedCode, kQVSuccessCode, false},
        {"silent, the question answered", kQVTimedOutCode, kQVSuccessCode, false},
        {"cut, the question refused", kQVDownloadCutCode, kQVLinkFailedCode, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m().clearAllTaskByType(QVTransportTaskTypeDownload);  // the last case's task, waiting
        ASSERT_TRUE(settle(m()));
        ASSERT_TRUE(command(kQVSuccessCode));
        int shown = 0;
        const auto token = plat::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNotif_QVReconnectStateNotification), nullptr,
            [&](const plat::Notification &) { shown += session().reconnectState().unreachable ? 1 : 0; });
        fake.setDefaultAnswer(download, FakeAnswer().withCode(c.runCode));
        fake.setDefaultAnswer(question, FakeAnswer().withCode(c.questionCode));
        const int asked = fake.callCount(question);
        const auto rows = addAndWait(m(), {entry(QStringLiteral("/dev/h%1.bin").arg(n++), 100000)}, 2,
                                     entry(tmp.path(), 0, true));
        ASSERT_EQ(rows.size(), 1);
        ASSERT_TRUE(spinUntil([&] {
            drain();
            return fake.callCount(question) > asked;
        }));
        ASSERT_TRUE(spinUntil([&] {
            drain();
            return session().deviceRoadsRefuse() == c.refused;
        }));
        drain();
        EXPECT_EQ(shown, c.refused ? 1 : 0) << "the bar showed only for a settled refusal";
    }
}

// The command port refused, then came back while nothing asks the device: the session asks it itself after
// a growing pause, and the bar goes with the first answer; while it still refuses, the bar stays.
TEST_F(DeviceRoads, TheBarGoesOnceTheDeviceServesAgainThoughNothingElseAsks) {
    const char *question = "qvNasIsExistedWithPathInfo";
    fake.setDefaultAnswer(question, FakeAnswer().withCode(kQVLinkFailedCode));
    ASSERT_TRUE(command(kQVLinkFailedCode));
    ASSERT_TRUE(session().deviceRoadsRefuse());
    const int before = fake.callCount(question);
    clock.advance(qvRetryPauseMs(0) - 1);
    drain();
    EXPECT_EQ(fake.callCount(question), before) << "not before its pause";
    const int timers = clock.pending();  // the question's among them
    clock.advance(1);
    // Asked, and its answer heard: the next question is set from then.
    ASSERT_TRUE(spinUntil([&] {
        drain();
        return fake.callCount(question) == before + 1 && clock.pending() == timers;
    }));
    EXPECT_TRUE(session().deviceRoadsRefuse()) << "still refused: the bar stays";
    // The port is back: the next question, after a longer pause, takes the bar back.
    fake.setDefaultAnswer(question, FakeAnswer().withCode(kQVSuccessCode));
    clock.advance(qvRetryPauseMs(1) - 1);
    drain();
    EXPECT_EQ(fake.callCount(question), before + 1);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] {
        drain();
        return !session().deviceRoadsRefuse();
    }));
    EXPECT_FALSE(session().reconnectState().notConnected);
    clock.advance(10 * qvRetryPauseMs(10));
    drain();
    EXPECT_EQ(fake.callCount(question), before + 2) << "no question once it answers";
}
