// The recycle bin and the hidden space end to end: the real framework and SDK against the device emulator
// (its own process on 127.0.0.2), in a network namespace of the test's own (ctest runs it through
// scripts/netns-run as app_recycle_hidden_e2e). Files deleted through the storage service fill the bin,
// which pages as the list does; restored entries are back on the emulator's disk. The hidden space's
// password is set, checked, locked again on the device by the logout, and reset with the SMS code.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "hiddenspace/logic/QVHiddenLockFlow.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasFileListInfo.h"
#include "operations/QVOperateCopyToManage.h"
#include "platform/WorkPool.h"
#include "recycle/logic/QVRecycleListing.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"

namespace {

using apptest::answerOf;

constexpr char kAuth[] = "auth-bin-hidden-e2e";
constexpr int kHiddenBucket = 1001;

int64_t codeOf(const QVNasResponseInfoPtr &r) {
    return r ? r->responseCode : -999;
}

void touch(const QString &path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

class BinAndHiddenEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_recycle_hidden_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid() && side.isValid());
        smsFile = side.path() + "/sms";
        countsFile = side.path() + "/hidden-counts";
        // The hidden space's files apart from the others, in the served folder's "hidden".
        const QString failed =
            session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth,
                          {"--sms-file", smsFile, "--bucket-folder", QString("%1=hidden").arg(kHiddenBucket),
                           "--hidden-counts-file", countsFile, "--restore-no-space", noSpace() ? "1" : "0"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        if (!session.isStarted()) return;
        const auto stop = session.stop();
        EXPECT_TRUE(stop && stop->responseCode == 0);
        plat::WorkPool::global().waitForDone(10000);
    }

    // Deletes the files (into the bin) through the storage service.
    void deleteFiles(int from, int to) {
        QList<QVNasPathInfoPtr> list;
        for (int i = from; i < to; ++i)
            list.append(QVNasPathInfo::sharePath(QString("/share/f%1.jpg").arg(i, 4, 10, QChar('0')), 1));
        const auto r = answerOf([&](auto d) { storage.qvNasDeleteListCbWithList(list, nullptr, d); });
        ASSERT_EQ(codeOf(r), 0);
    }
    // Pages through the whole bin as the bin's list does; the page sizes.
    QList<int> pageThrough(QVRecycleListing &l) {
        QList<int> sizes;
        std::optional<QVRecyclePageRequest> r = l.reload();
        while (r && sizes.size() < 10) {
            const auto page =
                answerOf([&](auto d) { storage.qvNasRecycleGetFileListByStartIndex(r->start, r->count, d); });
            const int before = l.count();
            l.handleReply(r->generation, codeOf(page),
                          page ? page->responseData.value<QVNasRecycleFileListInfoPtr>() : nullptr);
            sizes.append(l.count() - (r->start == 0 ? 0 : before));
            r = l.loadMore();
        }
        return sizes;
    }

    QTemporaryDir root, side;
    // The device refuses restores for want of space in the test of that name.
    static bool noSpace() {
        return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .startsWith(QLatin1String("NoSpace"));
    }
    // The emulator's hidden logins and logouts so far.
    QString hiddenCounts() const {
        QFile f(countsFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    }
    QString smsFile, countsFile;
    apptest::EmulatorSession session;
    QVNasStorageService storage;
};

}  // namespace

TEST_F(BinAndHiddenEndToEnd, DeletedFilesPageThroughTheBinRestoreToDiskPurgeAndEmpty) {
    for (int i = 0; i < 1200; ++i)
        touch(root.path() + QString("/share/f%1.jpg").arg(i, 4, 10, QChar('0')), 3);
    struct Step {
        int deleteUpTo;
        QList<int> pages;
    };
    int deleted = 0;
    for (const Step &s : {Step{0, {0}}, Step{499, {499}}, Step{500, {500}}, Step{1200, {500, 500, 200}}}) {
        SCOPED_TRACE(s.deleteUpTo);
        if (s.deleteUpTo > deleted) deleteFiles(deleted, s.deleteUpTo);
        deleted = s.deleteUpTo;
        QVRecycleListing l;
        EXPECT_EQ(pageThrough(l), s.pages);
        EXPECT_TRUE(l.isLastPage());
        EXPECT_EQ(l.count(), deleted);
    }
    QVRecycleListing l;
    pageThrough(l);
    ASSERT_EQ(l.count(), 1200);
    // Restore two: back on the disk and off the bin.
    const QList<QVNasRecycleFileInfoPtr> two{l.entry(3), l.entry(700)};
    const QString a = two[0]->fullName, b = two[1]->fullName;
    EXPECT_FALSE(QFile::exists(root.path() + a));
    const auto restored = answerOf([&](auto d) { storage.qvNasRecycleRestoreFileList(two, nullptr, d); });
    ASSERT_EQ(codeOf(restored), 0);
    EXPECT_TRUE(QFile::exists(root.path() + a)) << a.toStdString();
    EXPECT_TRUE(QFile::exists(root.path() + b)) << b.toStdString();
    l.removeEntries(two);
    QVRecycleListing again;
    pageThrough(again);
    EXPECT_EQ(again.count(), 1198);
    EXPECT_EQ(again.entry(3)->fullName, l.entry(3)->fullName);
    // Purge one: gone from the bin and never back on the disk.
    const QString purged = again.entry(0)->fullName;
    const auto gone =
        answerOf([&](auto d) { storage.qvNasRecycleDeleteFileList({again.entry(0)}, nullptr, d); });
    ASSERT_EQ(codeOf(gone), 0);
    EXPECT_FALSE(QFile::exists(root.path() + purged));
    // Empty: the reload from the first page shows nothing.
    const auto emptied = answerOf([&](auto d) { storage.qvNasRecycleEmpty(nullptr, d); });
    EXPECT_EQ(codeOf(emptied), 0);
    QVRecycleListing after;
    EXPECT_EQ(pageThrough(after), QList<int>{0});
}

TEST_F(BinAndHiddenEndToEnd, HiddenSpaceSetUnlockLockAndResetBySmsCode) {
    using Request = QVHiddenLockFlow::Request;
    QVHiddenLockFlow flow;
    auto status = answerOf([&](auto d) { storage.qvNasGetHideSpacePasswordStatus(d); });
    ASSERT_EQ(codeOf(status), 0);
    EXPECT_EQ(flow.statusReply(0, status->responseData.toLongLong() != 0).face,
              QVHiddenLockFlow::Face::SetPanel);
    // Set: 5 characters are refused unsent, 6 go out.
    EXPECT_EQ(flow.setPassword("abcde", "abcde").request, Request::None);
    const auto set = flow.setPassword("secret1", "secret1");
    ASSERT_EQ(set.request, Request::SetPassword);
    ASSERT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasSetHideSpacePassword(set.password, d); })), 0);
    status = answerOf([&](auto d) { storage.qvNasGetHideSpacePasswordStatus(d); });
    EXPECT_NE(status->responseData.toLongLong(), 0);
    // The new password opens the space with it, asking the user nothing more; the device refuses the space's
    // information until that first unlock.
    const auto opened = flow.setReply(0);
    EXPECT_EQ(opened.request, Request::Login);
    EXPECT_EQ(opened.password, QStringLiteral("secret1"));
    EXPECT_NE(codeOf(answerOf([&](auto d) { storage.qvNasGetHideSpaceInfo(d); })), 0);
    // Locked until the right password: the listing is refused.
    const auto folder = QVNasPathInfo::sharePath("/", 1001);
    auto list = [&] {
        return answerOf([&](auto d) { storage.qvNasGetHideSpaceFileListByStartIndex(0, 500, folder, 4, d); });
    };
    EXPECT_NE(codeOf(list()), 0);
    EXPECT_NE(codeOf(answerOf([&](auto d) { storage.qvNasLoginHideSpaceByPassword("wrongpw1", d); })), 0);
    ASSERT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasLoginHideSpaceByPassword("secret1", d); })), 0);
    const auto info = answerOf([&](auto d) { storage.qvNasGetHideSpaceInfo(d); });
    ASSERT_EQ(codeOf(info), 0);
    const auto user = info->responseData.value<QVNasDeviceUserInfoPtr>();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user_id, 1001);
    EXPECT_EQ(codeOf(list()), 0);
    // Lock: the device's space is locked again.
    flow.statusReply(0, true);
    flow.unlock("secret1");
    flow.loginReply(0);
    flow.infoReply(0, user->user_id);
    ASSERT_EQ(flow.lock().request, Request::Logout);
    EXPECT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasLogoutHideSpace(d); })), 0);
    EXPECT_NE(codeOf(list()), 0);
    // Reset by the SMS code: the new password unlocks, the old one fails.
    QFile::remove(smsFile);
    ASSERT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasGetRouterSmsVerifyCode(d); })), 0);
    QFile f(smsFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString code = QString::fromLatin1(f.readAll()).trimmed();
    const auto reset = flow.resetCompleted(code, "newpass1");
    ASSERT_EQ(reset.request, Request::Reset);
    ASSERT_EQ(codeOf(answerOf([&](auto d) {
                  storage.qvNasResetHideSpacePasswordByVerifyCode(reset.code, reset.password, d);
              })),
              0);
    EXPECT_NE(codeOf(answerOf([&](auto d) { storage.qvNasLoginHideSpaceByPassword("secret1", d); })), 0);
    EXPECT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasLoginHideSpaceByPassword("newpass1", d); })), 0);
    EXPECT_EQ(codeOf(list()), 0);
}

// Moves out of the hidden space land in the private space on the served disk, moves within stay in the
// hidden folder; locking sends the hidden logout, which the emulator counts, and locks the space again.
TEST_F(BinAndHiddenEndToEnd, HiddenMovesLandOnTheServedDiskAndLockingIsCounted) {
    const QString hidden = root.path() + "/hidden";
    touch(hidden + "/box/a.jpg", 5);
    touch(hidden + "/box/b.txt", 6);
    QDir().mkpath(hidden + "/dest");
    QDir().mkpath(root.path() + "/share");
    ASSERT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasSetHideSpacePassword("secret1", d); })), 0);
    ASSERT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasLoginHideSpaceByPassword("secret1", d); })), 0);
    EXPECT_EQ(hiddenCounts(), QStringLiteral("logins 1 logouts 0"));
    // The hidden listing shows the hidden folder, not the served root.
    const auto page = answerOf([&](auto d) {
        storage.qvNasGetHideSpaceFileListByStartIndex(0, 500, QVNasPathInfo::sharePath("/box", kHiddenBucket),
                                                      4, d);
    });
    ASSERT_EQ(codeOf(page), 0);
    const auto list = page->responseData.value<QVNasFileListInfoPtr>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->totalCount, 2);
    auto entry = [](const QString &path, int64_t bucket) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = path;
        f->name = path.section('/', -1);
        f->userId = bucket;
        return f;
    };
    auto target = [](const QString &path, int64_t bucket) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = path;
        f->userId = bucket;
        f->isFolder = true;
        return f;
    };
    auto run = [&](const QVFileInfoPtr &what, const QVFileInfoPtr &to) {
        QVCopyMoveJob op(true, {what}, {}, to);
        op.setAutoDelete(false);
        op.setServices(std::make_shared<QVNasStorageService>(), std::make_shared<QVNasDeviceUserService>());
        op.start();
        EXPECT_TRUE(apptest::spinUntil([&] { return op.hasEnded(); }, 60000));
        return op.code();
    };
    // Out: into the private space's "/share".
    EXPECT_EQ(run(entry("/box/a.jpg", kHiddenBucket), target("/share", 1)), kQVSuccessCode);
    EXPECT_TRUE(QFile::exists(root.path() + "/share/a.jpg"));
    EXPECT_FALSE(QFile::exists(hidden + "/box/a.jpg"));
    // Within: another folder of the hidden space.
    EXPECT_EQ(run(entry("/box/b.txt", kHiddenBucket), target("/dest", kHiddenBucket)), kQVSuccessCode);
    EXPECT_TRUE(QFile::exists(hidden + "/dest/b.txt"));
    EXPECT_FALSE(QFile::exists(root.path() + "/dest/b.txt"));
    // Lock: the flow asks for the logout; the device counts it and refuses the listing again.
    QVHiddenLockFlow flow;
    flow.statusReply(0, true);
    flow.unlock("secret1");
    flow.loginReply(0);
    flow.infoReply(0, kHiddenBucket);
    ASSERT_EQ(flow.lock().request, QVHiddenLockFlow::Request::Logout);
    EXPECT_EQ(codeOf(answerOf([&](auto d) { storage.qvNasLogoutHideSpace(d); })), 0);
    EXPECT_EQ(hiddenCounts(), QStringLiteral("logins 1 logouts 1"));
    EXPECT_NE(codeOf(answerOf([&](auto d) {
                  storage.qvNasGetHideSpaceFileListByStartIndex(
                      0, 500, QVNasPathInfo::sharePath("/", kHiddenBucket), 4, d);
              })),
              0);
}

TEST_F(BinAndHiddenEndToEnd, NoSpaceOnRestoreKeepsTheEntriesInTheBin) {
    for (int i = 0; i < 3; ++i) touch(root.path() + QString("/share/f%1.jpg").arg(i, 4, 10, QChar('0')), 3);
    deleteFiles(0, 3);
    QVRecycleListing l;
    pageThrough(l);
    ASSERT_EQ(l.count(), 3);
    const auto refused =
        answerOf([&](auto d) { storage.qvNasRecycleRestoreFileList({l.entry(0)}, nullptr, d); });
    EXPECT_EQ(codeOf(refused), 110282);
    EXPECT_FALSE(QFile::exists(root.path() + l.entry(0)->fullName));
    QVRecycleListing again;
    pageThrough(again);
    EXPECT_EQ(again.count(), 3);
}
