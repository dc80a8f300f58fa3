/*
 * Checks the password pair rules, then how the neighbouring services behave with no fake
 * installed, then the fakes themselves. The last two tests go through the services' own static
 * entry points, as the app does, so they also prove that a fake has been installed. Asynchronous
 * answers are awaited with spinUntil, and the variables they write to start at values no expected
 * answer can have. Fakes live on the test's stack and uninstall themselves at its end, which keeps
 * one test's script out of the next.
 */
#include "testing/FakeNeighbours.h"

#include <gtest/gtest.h>

#include "operations/QVOperateDeleteBase.h"
#include "platform/NotificationCenter.h"
#include "testing/app_test_util.h"

namespace {

// A name and a matching path are all these tests need; the other fields keep their defaults.
QVFileInfoPtr entry(const QString &name) {
    auto f = std::make_shared<QVFileInfo>();
    f->name = name;
    f->path = "/" + name;
    return f;
}

// Pins two separate answers for a pair of entries. A pair can be checkable without being legal:
// abcdef with abcdeg is, as the two differ. Equal pairs are legal from 6 to 32 characters, so the
// table sits on both edges: 5 fails, 6 passes, 32 passes, 33 fails.
TEST(PasswordAlert, FirstButtonRule) {
    struct Case {
        const char *a, *b;
        bool checkable, legal;
    } cases[] = {
        {"", "", false, false},
        {"a", "abcdef", false, false},
        {"ab", "ab", true, false},
        {"abcde", "abcde", true, false},
        {"abcdef", "abcdef", true, true},
        {"abcdef", "abcdeg", true, false},
        {"abcdefghijabcdefghijabcdefghij12", "abcdefghijabcdefghijabcdefghij12", true, true},
        {"abcdefghijabcdefghijabcdefghij123", "abcdefghijabcdefghijabcdefghij123", true, false},
        {"密码密码密码", "密码密码密码", true, true},
    };
    for (const Case &c : cases) {
        // The table holds UTF-8 bytes, and decoding them makes the last row count as six
        // characters.
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(QVPasswordAlert::isCheckable(a, b), c.checkable) << c.a << " " << c.b;
        EXPECT_EQ(QVPasswordAlert::isLegalPair(a, b), c.legal) << c.a << " " << c.b;
    }
}

// Must run with no fake alive, since it looks at what the services do by themselves: jobs and
// completions must still end, so callers do not wait for ever.
TEST(Neighbours, WithoutTheirOwnersNothingHappensAndEveryAnswerIsAFailure) {
    QVJob *del = qvMakeDeleteJob({entry("a")}, {});
    int started = 0;
    QList<int64_t> codes;
    QObject::connect(del, &QVJob::started, [&] { ++started; });
    QObject::connect(del, &QVJob::result, [&](qint64 code, const QString &) { codes << code; });
    del->start();
    EXPECT_EQ(started, 1);
    // The start is reported inside start(), but the result must not be, or a caller connecting
    // afterwards would miss it.
    EXPECT_TRUE(codes.isEmpty());
    ASSERT_TRUE(apptest::spinUntil([&] { return codes.size() == 1; }));
    EXPECT_NE(codes.last(), kQVSuccessCode);

    // Starts below zero because the expected answer is 0, which could not be told from no answer
    // otherwise.
    float got = -1;
    QVNasImageDownLibrary::shareImageDownloadLibrary().insertToDownloadLibrary(
        std::make_shared<QVNasImageDownInfo>(), [&](const QVNasImageDownInfoPtr &, float p) { got = p; });
    ASSERT_TRUE(apptest::spinUntil([&] { return got >= 0; }));
    EXPECT_EQ(got, 0.0f);
    EXPECT_EQ(QVShareViewController::create(), nullptr);
    EXPECT_EQ(ZRMoviePlayerWindowController::initWithMovies({}, 0), nullptr);
    EXPECT_TRUE(QVOperateTransportManage::shareTransportInstance().rows(QVTransportTaskTypeUpload).isEmpty());

    // 0 means not answered yet; the default answer is 1001.
    int64_t code = 0;
    QVPasswordAlert::create()->passwordBeginSheetModalForWindowCompletionHandler(
        [&](int64_t c, const QString &) { code = c; });
    ASSERT_TRUE(apptest::spinUntil([&] { return code != 0; }));
    EXPECT_EQ(code, 1001);
}

// Takes the fakes one after another in a single test; each is created just before its part and
// stays installed to the end.
TEST(Neighbours, FakesRecordWhatTheyGetAndAnswerAsScripted) {
    FakeTransportManage transport;
    int countChanges = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransportCountChangeNotification, nullptr,
        [&](const plat::Notification &) { ++countChanges; });
    auto &t = QVOperateTransportManage::shareTransportInstance();
    EXPECT_EQ(&t, &transport);
    int results = 0;
    QVTransferEnqueueJob *job = t.addTransfers({entry("a")}, entry("dl"), QVTransferDirection::Download);
    ASSERT_NE(job, nullptr);
    // Connected after addTransfers has already started the job, which relies on the fake posting
    // the end to the main queue.
    QObject::connect(job, &QVJob::result, job, [&](qint64 code, const QString &) {
        EXPECT_EQ(code, kQVSuccessCode);
        ++results;
    });
    t.quitTransportLifeCycle();
    // Both calls are recorded before the event loop has run.
    EXPECT_EQ(transport.calls, (QStringList{"add", "quitTransportLifeCycle"}));
    ASSERT_EQ(transport.added.size(), 1);
    EXPECT_EQ(transport.added[0].direction, QVTransferDirection::Download);
    EXPECT_EQ(transport.added[0].files.value(0)->name, "a");
    EXPECT_EQ(transport.added[0].target->name, "dl");
    // The job's end, then the count's announcement (the process's own scheduler, left by tests before this
    // one in the same process, may announce its lists too).
    ASSERT_TRUE(apptest::spinUntil([&] { return results == 1 && countChanges >= 1; }));
    EXPECT_EQ(results, 1);

    FakeDeleteOperations deletes;
    // Anything but 4 makes the job fail; the scripted progress must still arrive first.
    deletes.finalStatus = 3;
    deletes.progress = {0.5f, 1.0f};
    QList<int64_t> codes;
    QList<float> fractions;
    QVJob *del = qvMakeDeleteJob({entry("a")}, {entry("d")});
    QObject::connect(del, &QVJob::result, [&](qint64 code, const QString &) { codes << code; });
    QObject::connect(del, &QVJob::progress,
                     [&](qint64 done, qint64 total) { fractions << float(done) / float(total); });
    del->start();
    ASSERT_TRUE(apptest::spinUntil([&] { return codes.size() == 1; }));
    EXPECT_NE(codes.last(), kQVSuccessCode);
    // An exact comparison works here: 0.5 travels as 500 of 1000 and 1.0 as 1000 of 1000, and both
    // divide back without rounding error.
    EXPECT_EQ(fractions, (QList<float>{0.5f, 1.0f}));
    ASSERT_EQ(deletes.operations.size(), 1);
    EXPECT_EQ(deletes.operations[0]->folders.value(0)->name, "d");

    FakeImageDownLibrary images;
    QStringList answers;
    // Sets only the path, so the two requests for x also agree on the owner and count as
    // duplicates.
    auto info = [](const QString &p) {
        auto i = std::make_shared<QVNasImageDownInfo>();
        i->imagePath = p;
        return i;
    };
    auto cb = [&](const QVNasImageDownInfoPtr &i, float p) {
        answers << QString("%1 %2").arg(i->imagePath).arg(p);
    };
    auto &lib = QVNasImageDownLibrary::shareImageDownloadLibrary();
    lib.insertToDownloadLibrary(info("x"), cb);
    lib.insertToDownloadLibrary(info("x"), cb);  // the same address: dropped
    lib.insertToDownloadLibrary(info("y"), cb);
    lib.insertToDownloadLibrary(info("z"), cb);
    EXPECT_EQ(images.dropped, 1);
    EXPECT_TRUE(images.answer("x", 1.0f));
    // x has been answered with 1 and no longer waits, so only y and z are left to be failed. With
    // the dropped request silent, three answers come in all: x, then z and y, newest first.
    lib.closeRemoveAllRequest();
    ASSERT_TRUE(apptest::spinUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (QStringList{"x 1", "z 0", "y 0"}));

    FakeViewers viewers;
    auto m = std::make_shared<ZRFileModel>();
    m->name = "a.mp4";
    auto movie = ZRMoviePlayerWindowController::initWithMovies({m}, 0);
    ASSERT_TRUE(movie);
    // Two models, so that index 1 is valid and its name can be looked up for the event line.
    movie->playMovies({m, m}, 1);
    ZRPhotoFileManager::sharePhotoManager().copyImageDataFromCacheDirToDownloadsDir(m, nullptr);
    EXPECT_EQ(viewers.events, (QStringList{"movie init 0 a.mp4", "movie play 1 a.mp4", "copy a.mp4"}));

    FakePasswordAlerts alerts;
    alerts.answers = {{1000, "secret1"}};
    auto alert = QVPasswordAlert::create();
    alert->setMessageText("QV_Private_Remind_Set_Password");
    alert->addButtonWithTitle("QV_Private_Btn_Open");
    alert->addButtonWithTitle("QV_Control_Cancel");
    QString pw;
    alert->passwordBeginSheetModalForWindowCompletionHandler([&](int64_t, const QString &p) { pw = p; });
    // Waits for the password and not the code, so the scripted answer must have nonempty text.
    ASSERT_TRUE(apptest::spinUntil([&] { return !pw.isEmpty(); }));
    EXPECT_EQ(pw, "secret1");
    EXPECT_EQ(alerts.shown.value(0).buttons.size(), 2);

    FakeShareWindows shares;
    // The array is recorded during the call, so the controller can be a temporary and no event
    // loop is needed.
    QVShareViewController::create()->setupSharedFilesWithArray({entry("s")});
    EXPECT_EQ(shares.shared.value(0).value(0)->name, "s");
}

}  // namespace
