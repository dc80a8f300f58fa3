// The file browser's rows and names end to end: the real framework and SDK against the device emulator (its
// own process on 127.0.0.2), in a network namespace of the test's own (ctest runs it through
// scripts/netns-run as app_files_e2e). A folder of 1,200 entries with dot names and a name that is not
// UTF-8 pages in completely; a search finds a name; a new folder takes the first free name and a rename
// keeps the suffix, both on the served disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "files/logic/QVFileNaming.h"
#include "listing/QVFileListing.h"
#include "platform/WorkPool.h"
#include "service/QVNasStorageService.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"

namespace {

using apptest::answerOf;

constexpr char kAuth[] = "auth-file-browser-e2e";

void touch(const QByteArray &path) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

class FileBrowserEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_files_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        const QString failed = session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        if (!session.isStarted()) return;
        session.stop();
        plat::WorkPool::global().waitForDone(10000);
    }

    QTemporaryDir root;
    apptest::EmulatorSession session;
    std::shared_ptr<QVNasStorageService> storage = std::make_shared<QVNasStorageService>();
};

}  // namespace

TEST_F(FileBrowserEndToEnd, AFolderOf1200PagesInWholeASearchFindsANameAndNamesLandOnTheDisk) {
    const QByteArray big = QFile::encodeName(root.path()) + "/share/big";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(big)));
    int dots = 0;
    for (int i = 0; i < 1199; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(4, '0');
        if (i % 9 == 8) {
            touch(big + "/.h" + n);
            ++dots;
        } else if (i % 3 == 0) {
            ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(big + "/d" + n)));
        } else {
            touch(big + "/f" + n + ".txt");
        }
    }
    touch(big + "/caf\xe9.txt");  // Latin-1 bytes: not UTF-8

    // Paging as the list does: the next start from the device's count, the end by totalCount.
    auto folder = std::make_shared<QVFileInfo>();
    folder->path = "/share/big";
    folder->isFolder = true;
    QVFileListing listing(QVFileListing::Folder, folder);
    auto request = listing.reload(QVFileListing::kSequenceByName);
    int pages = 0;
    while (request) {
        const auto r = answerOf([&](auto d) {
            return storage->qvNasGetFileListWithStartIndex(request->start, request->count,
                                                           QVNasPathInfo::sharePath(request->path, 0),
                                                           request->sequenceType, d);
        });
        ASSERT_TRUE(r);
        ASSERT_EQ(r->responseCode, 0);
        const auto change = listing.handleReply(r->responseCode, QVFilePage::fromResponse(r));
        ASSERT_FALSE(change.stale || change.failed);
        ++pages;
        ASSERT_LT(pages, 10);
        request = listing.loadMore(QVFileListing::kSequenceByName);
    }
    EXPECT_TRUE(listing.isLastPage());
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(listing.rowCount(), 1200 - dots);
    QSet<QString> names;
    bool filesBegun = false;
    for (int i = 0; i < listing.rowCount(); ++i) {
        const auto e = listing.row(i);
        EXPECT_FALSE(e->name.startsWith('.'));
        names.insert(e->name);
        if (!e->isFolder) filesBegun = true;
        EXPECT_FALSE(filesBegun && e->isFolder) << "a folder after the files at " << i;
    }
    EXPECT_EQ(names.size(), listing.rowCount());  // each once

    // A search finds a name.
    QStringList found;
    bool ended = false;
    storage->qvNasSearchForMultiWithSearchTitle(
        {"f0778"}, 0, 4,
        [&](const QVNasRequestInfoPtr &, const QList<QVNasFileInfoPtr> &files, int32_t status) {
            if (status == 1)
                for (const auto &f : files) found.append(f->name);
        },
        [&](const QVNasResponseInfoPtr &) { ended = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return ended; }, 30000));
    EXPECT_TRUE(found.contains("f0778.txt")) << found.join(", ").toStdString();

    // A new folder: N and N(1) exist, so N(2) is made.
    const QString made = root.path() + "/share/made";
    ASSERT_TRUE(QDir().mkpath(made + "/N") && QDir().mkpath(made + "/N(1)"));
    QString chosen;
    for (int k = 0; k < filenaming::kFreeNameTries && chosen.isNull(); ++k) {
        const QString candidate = filenaming::freeNameCandidate("N", k);
        const auto r = answerOf([&](auto d) {
            return storage->qvNasIsExistedWithPathInfo(
                QVNasPathInfo::sharePath("/share/made/" + candidate, 0), d);
        });
        ASSERT_TRUE(r);
        if (r->responseCode != 0) chosen = candidate;
    }
    ASSERT_EQ(chosen, "N(2)");
    const auto created = answerOf([&](auto d) {
        return storage->qvNasCreateFolderWithPathInfo(QVNasPathInfo::sharePath("/share/made/" + chosen, 0),
                                                      d);
    });
    ASSERT_TRUE(created);
    EXPECT_EQ(created->responseCode, 0);
    EXPECT_TRUE(QDir(made + "/N(2)").exists());

    // A rename typed without the suffix keeps it.
    touch(QFile::encodeName(made) + "/a.jpg");
    QVFileInfo photo;
    photo.path = "/share/made/a.jpg";
    photo.name = "a.jpg";
    EXPECT_EQ(filenaming::editorText(photo), "a");
    const auto target = filenaming::renameTarget(photo, "b");
    const auto renamed = answerOf([&](auto d) {
        return storage->qvNasRenameFileWithFromPathInfo(QVNasPathInfo::sharePath(photo.path, 0),
                                                        QVNasPathInfo::sharePath(target.path, 0), d);
    });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->responseCode, 0);
    EXPECT_TRUE(QFile::exists(made + "/b.jpg"));
    EXPECT_FALSE(QFile::exists(made + "/a.jpg"));
}
