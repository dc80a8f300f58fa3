// The photo caches, the copy into Downloads and the full-picture downloader against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "photos/logic/ZRPhotoDownloader.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "photos/logic/photo_test_server.h"
#include "platform/Locale.h"
#include "platform/Paths.h"
#include "testing/FaultyStick.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

using apptest::spinUntil;

namespace {

// Creates the parent folders first, because the fixture removes them before each test. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The store is one shared object whose state lives on disk, so each test starts by removing the
// three cache folders and Downloads. Tests can then reuse storage names and count files exactly.
class PhotoStore : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int t : {0, 1, 2}) QDir(ZRPhotoFileStore::cacheDirPathForPhotoType(t)).removeRecursively();
        QDir(plat::Paths::downloads()).removeRecursively();
    }
    ZRPhotoFileStore &store = ZRPhotoFileStore::sharePhotoManager();
};

TEST_F(PhotoStore, FoldersAndStreamAddresses) {
    // A type outside 0 to 2 gets the cache root itself, not a folder of its own.
    EXPECT_EQ(ZRPhotoFileStore::cacheDirPathForPhotoType(5), plat::Paths::cacheLocation());
    EXPECT_TRUE(ZRPhotoFileStore::cacheDirPathForPhotoType(0).endsWith("/ZROriginPhotoDir"));
    EXPECT_TRUE(ZRPhotoFileStore::cacheDirPathForPhotoType(2).endsWith("/ZRSmallThumbPhotoDir"));
    const struct {
        const char *path;
        bool stream;
    } cases[] = {{"rtsp://h/a.jpg", true}, {"/home/u/http stuff/a.jpg", true},
                 {"HTTP://H/A", true},     {"/home/u/pictures/a.jpg", false},
                 {"mms://x", true},        {"", false}};
    // The match ignores case and is not tied to the start of the path: a local folder named "http
    // stuff" counts as a stream too, while an empty path does not.
    for (const auto &c : cases) EXPECT_EQ(ZRPhotoFileStore::isStream(c.path), c.stream) << c.path;
}

TEST_F(PhotoStore, AStoredPictureIsNeverReplacedAndAnUndecodableOneIsDeletedWhenRead) {
    // The two pictures differ in size, so their bytes differ and a replacement would show in the
    // read below.
    const QByteArray first = testPicture(8, 8), second = testPicture(9, 9);
    store.cachePhotoWithPhotoStorgeName("p", ZRPhotoTypeOrigin, first);
    store.cachePhotoWithPhotoStorgeName("p", ZRPhotoTypeOrigin, second);
    store.cachePhotoWithPhotoStorgeName("e", ZRPhotoTypeOrigin, {});
    store.cachePhotoWithPhotoStorgeName("../escape", ZRPhotoTypeOrigin, first);
    auto model = std::make_shared<ZRFileModel>();
    model->storageName = "p";
    EXPECT_EQ(store.originImgDataWithFileModel(model), first);
    const QString folder = ZRPhotoFileStore::cacheDirPathForPhotoType(0);
    // Only "p" may be there: the empty data and the name that climbs out of the folder were both
    // turned down. Hidden files are listed as well, so a leftover dot file would also fail this.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"p"});
    // Written straight to disk, past the store, to stand for a damaged cache file. Reading it must
    // return nothing and also remove it, so that the name is free for a good copy.
    writeFile(folder + "/junk", "not a picture");
    model->storageName = "junk";
    EXPECT_TRUE(store.originImgDataWithFileModel(model).isEmpty());
    EXPECT_FALSE(QFile::exists(folder + "/junk"));
}

TEST_F(PhotoStore, SmallThumbnailsFitInOneHundredPixels) {
    const struct {
        int w, h, outW, outH;
    } cases[] = {{400, 300, 100, 75}, {300, 400, 75, 100}, {50, 20, 50, 20}};
    for (const auto &c : cases) {
        // The longer side is brought to 100 and the other follows: 400 x 300 gives 100 x 75. A
        // picture of 50 x 20 already fits and keeps its size.
        const QImage t = QImage::fromData(ZRPhotoFileStore::smallThumbnailFromData(testPicture(c.w, c.h)));
        EXPECT_EQ(t.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(ZRPhotoFileStore::smallThumbnailFromData("nope").isEmpty());
}

TEST_F(PhotoStore, DownloadTargetsAreSanitisedFreeAndCreatedExclusively) {
    const QString dir = plat::Paths::downloads();
    writeFile(dir + "/photo.jpg", "x");
    writeFile(dir + "/photo (1).jpg", "x");
    writeFile(dir + "/scan", "x");
    const struct {
        const char *name, *file;
    } cases[] = {
        // Copies named as the desktop names them, counting from 1.
        {"photo.jpg", "photo (2).jpg"},
        {"scan", "scan (1)"},
        {"scan", "scan (2)"},
        {"../../evil.jpg", "evil.jpg"},
        {"a/b/c.png", "c.png"},
        {"..", "photo"},
        {"", "photo (1)"},
        {"x\\y.gif", "y.gif"},
        {".hidden.png", "hidden.png"},
    };
    // The rows depend on their order, because each call creates the file it names and leaves it on
    // disk. That is why the second "scan" moves on to (2), and why the empty name, which falls
    // back to "photo" like "..", gets "photo (1)". Only the last part of a path survives, with
    // either kind of slash, and a leading dot is dropped.
    for (const auto &c : cases) {
        QFile file;
        const QString got = ZRPhotoFileStore::reserveDownloadTarget(dir, QString::fromUtf8(c.name), file);
        EXPECT_EQ(got.toStdString(), (dir + "/" + c.file).toStdString()) << c.name;
        // The file comes back already open, so the name is taken from the moment it is chosen and
        // no other save can slip in between.
        EXPECT_TRUE(file.isOpen()) << c.name;
    }
}

TEST_F(PhotoStore, CopyToDownloadsWritesTheCachedBytesInsideDownloads) {
    const QByteArray pic = testPicture(20, 10, "JPG");
    store.cachePhotoWithPhotoStorgeName("k1", ZRPhotoTypeOrigin, pic);
    auto model = std::make_shared<ZRFileModel>();
    model->path = "http://127.0.0.1:8080/1/a.jpg?KID=1&ssig=s";
    // The name tries to climb out of Downloads; only its last part, a.jpg, may be used.
    model->name = "../sub/../../a.jpg";
    model->storageName = "k1";
    // A value no save returns. It tells "not answered yet" from the empty path that reports a
    // failed save.
    QString written = "unset";
    store.copyToDownloads(model, [&](QString path) { written = path; });
    ASSERT_TRUE(spinUntil([&] { return written != "unset"; }));
    EXPECT_EQ(written, plat::Paths::downloads() + "/a.jpg");
    EXPECT_EQ(readFile(written), pic);
    // Nothing cached: nothing written.
    model->storageName = "missing";
    written = "unset";
    store.copyToDownloads(model, [&](QString path) { written = path; });
    ASSERT_TRUE(spinUntil([&] { return written != "unset"; }));
    EXPECT_TRUE(written.isEmpty());
}

// The words of a save, recorded with the object they were shown on.
struct NoticeRecorder final : QVProgressBoxHost {
    // Only showBox records, so the size of the list is the number of messages shown. The object
    // pointer is kept for comparison and is not followed, since the view may be gone by then.
    QList<std::pair<QObject *, QString>> shown;
    void removeBox() override {}
    void showBox(QObject *view, bool, const QString &text, Mode, int) override { shown.append({view, text}); }
    void finishBox(const QString &, int) override {}
};

// A save from the viewer says on the viewer where the picture went, or, in words, why it did not: a
// picture not loaded yet, or a Downloads folder that refuses it (with the system's reason).
TEST_F(PhotoStore, ASaveSaysOnTheViewerWhereThePictureWentOrWhyNot) {
    // The messages are compared word for word below, so the language is fixed before any is shown.
    // Language and host are global to the process and are put back at the end of the test.
    plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
    QVPrivateTools::resetLanguageForTests();
    NoticeRecorder notices;
    QVPrivateTools::setProgressBoxHost(&notices);
    QObject viewer;
    store.cachePhotoWithPhotoStorgeName("k2", ZRPhotoTypeOrigin, testPicture(20, 10, "JPG"));
    auto model = std::make_shared<ZRFileModel>();
    model->path = "http://127.0.0.1:8080/1/b.jpg?KID=1&ssig=s";
    model->name = "b.jpg";
    model->storageName = "k2";
    // Runs one save to its end and returns the path it reported, empty on failure. The notices are
    // cleared first, so the checks after each call see that save's messages alone.
    const auto save = [&](const ZRFileModelPtr &m) {
        notices.shown.clear();
        QString written = "unset";
        store.copyToDownloads(
            m, [&](QString path) { written = path; }, &viewer);
        EXPECT_TRUE(spinUntil([&] { return written != "unset"; }));
        return written;
    };
    // Under the program's own narrow umask, the picture still gets the modes the user's umask gives.
    const mode_t programs = ::umask(077);
    // The save returns only after its answer, so the narrow mask is in force while the file is
    // created. The old mask comes back right after, before other files are written.
    const QString written = save(model);
    ::umask(programs);
    ASSERT_EQ(written, plat::Paths::downloads() + "/b.jpg");
    // Under 077 a plainly created file would lose its group and other bits, so equality here shows
    // that the modes were set on purpose.
    EXPECT_EQ(QFile::permissions(written), plat::Paths::userFilePermissions());
    ASSERT_EQ(notices.shown.size(), 1);
    EXPECT_EQ(notices.shown[0].first, &viewer);
    EXPECT_EQ(notices.shown[0].second, QStringLiteral("Picture saved: ") + written);

    // A copy of the model, so that the original still points at the cached picture for the saves
    // that follow.
    auto missing = std::make_shared<ZRFileModel>(*model);
    missing->storageName = "missing";
    EXPECT_TRUE(save(missing).isEmpty());
    ASSERT_EQ(notices.shown.size(), 1);
    EXPECT_EQ(notices.shown[0].first, &viewer);
    EXPECT_EQ(notices.shown[0].second,
              QStringLiteral("The picture has not loaded yet: save it once it shows."));

    // A file where the Downloads folder should be: nothing can go in.
    QDir(plat::Paths::downloads()).removeRecursively();
    writeFile(plat::Paths::downloads(), "not a folder");
    EXPECT_TRUE(save(model).isEmpty());
    ASSERT_EQ(notices.shown.size(), 1);
    EXPECT_EQ(notices.shown[0].first, &viewer);
    const QString refused = notices.shown[0].second;
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The picture could not be saved in ") +
                                   plat::Paths::downloads() + QStringLiteral(": ")))
        << refused.toStdString();
    // The wording of the reason is left open; the test only asks that something follows the fixed
    // words and the folder.
    EXPECT_GT(refused.size(),
              QStringLiteral("The picture could not be saved in : ").size() + plat::Paths::downloads().size())
        << "the system's reason";
    // Takes the blocking file away again, so that the last save has a folder to go to.
    QFile::remove(plat::Paths::downloads());

    // A viewer closed meanwhile is not written on.
    notices.shown.clear();
    QString done = "unset";
    {
        // The viewer is destroyed as soon as the save has been asked for, before the event loop is
        // run again. The answer must still arrive, but nothing may be shown. The string written to
        // by the callback is declared outside this block because it has to outlive it.
        QObject gone;
        store.copyToDownloads(
            model, [&](QString path) { done = path; }, &gone);
    }
    ASSERT_TRUE(spinUntil([&] { return done != "unset"; }));
    EXPECT_TRUE(notices.shown.isEmpty());

    // The recorder is a local of this test, so the global pointer to it must be cleared before it
    // goes out of scope.
    QVPrivateTools::setProgressBoxHost(nullptr);
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A save to a Downloads folder whose disk refuses the picture (read-only, not the user's, full, gone, failing
// at the write) says why in the catalogue's words, never the system's, and leaves no part of the file.
TEST_F(PhotoStore, ASaveTheDiskRefusesSaysWhyInTheCataloguesWords) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    FaultyStick stick(base.path());
    // Where the faulty disk cannot be mounted, the test is skipped with the reason before any
    // global state has been changed.
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
    QVPrivateTools::resetLanguageForTests();
    NoticeRecorder notices;
    QVPrivateTools::setProgressBoxHost(&notices);
    // Downloads leads to the stick.
    const QString downloads = plat::Paths::downloads();
    // The link made below needs this name to be free and its parent folder to exist.
    QDir(downloads).removeRecursively();
    QDir().mkpath(QFileInfo(downloads).path());
    // The first argument is the target and the second the name of the link, so saving into
    // Downloads really writes to the stick.
    ASSERT_TRUE(QFile::link(stick.folder(), downloads));
    store.cachePhotoWithPhotoStorgeName("k3", ZRPhotoTypeOrigin, testPicture(20, 10, "JPG"));
    auto model = std::make_shared<ZRFileModel>();
    model->path = "http://127.0.0.1:8080/1/c.jpg?KID=1&ssig=s";
    model->name = "c.jpg";
    model->storageName = "k3";
    const struct {
        const char *rule, *why;
    } cases[] = {
        {"create EROFS", "The folder cannot be written"},
        {"create EACCES", "You have no permission to write to this folder"},
        {"create ENOSPC", "The disk is full"},
        {"create ENOTCONN", "The disk of this folder reported an error (the disk is no longer there)"},
        {"write ECONNABORTED 0", "The disk of this folder reported an error (the disk is no longer there)"},
        {"write EIO 0", "The disk of this folder reported an error (input/output error)"},
    };
    // The "create" rules refuse the file itself; the "write" rules let it be created and then
    // fail, which is where a part file could stay behind. Two different errors, ENOTCONN and
    // ECONNABORTED, must end in the same words about a disk that is gone.
    for (const auto &c : cases) {
        // Names the rule in each failure message, since all rows share the same checks.
        SCOPED_TRACE(c.rule);
        stick.set(c.rule);
        notices.shown.clear();
        QString written = "unset";
        QObject viewer;
        store.copyToDownloads(
            model, [&](QString path) { written = path; }, &viewer);
        ASSERT_TRUE(spinUntil([&] { return written != "unset"; }));
        EXPECT_TRUE(written.isEmpty());
        // One message per refused save, not one for the failure and another for the clean-up.
        ASSERT_EQ(notices.shown.size(), 1);
        EXPECT_EQ(notices.shown[0].second.toStdString(),
                  "The picture could not be saved in " + downloads.toStdString() + ": " + c.why);
        // The fault is lifted before the folder is listed, so the listing shows what is really
        // there. Hidden files count too, in case the part was written under a dot name.
        stick.lift();
        EXPECT_TRUE(QDir(stick.folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // Removes the link itself, not the stick's folder behind it.
    QFile::remove(downloads);
    QVPrivateTools::setProgressBoxHost(nullptr);
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST_F(PhotoStore, CleanUpByAgeThenBySize) {
    for (int i = 0; i < 4; ++i) {
        const QString path =
            ZRPhotoFileStore::cacheDirPathForPhotoType(i % 3) + QStringLiteral("/f%1").arg(i);
        writeFile(path, QByteArray(1000, 'a'));
        QFile f(path);
        // The file must be open for its time to be set.
        f.open(QIODevice::ReadWrite);
        // The files get ages of 100, 90, 80 and 70 seconds, spread over the three folders: f0 and
        // f3 in the first, f1 in the second, f2 in the third. The clean-up therefore has to
        // compare ages across folders.
        f.setFileTime(QDateTime::currentDateTime().addSecs(-100 + i * 10), QFileDevice::FileModificationTime);
    }
    // A part file a crash left behind goes with age too (it would otherwise stay for ever).
    const QString part = ZRPhotoFileStore::cacheDirPathForPhotoType(0) + "/.part-left";
    writeFile(part, QByteArray(1000, 'p'));
    {
        QFile f(part);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-200), QFileDevice::FileModificationTime);
    }
    // Four pictures and the part file, 1000 bytes each: the hidden file counts in both totals.
    EXPECT_EQ(store.getDiskCount(), 5u);
    EXPECT_EQ(store.getSize(), 5000u);
    bool done = false;
    // The age limit of 85 seconds takes the part file, f0 and f1. The 2000 bytes left are over the
    // cap of 1500, so the older of the two, f2, goes as well and f3 stays.
    store.deleteOldFiles(85, 1500, [&] { done = true; });  // f0 too old; then f1 the oldest over the cap
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(store.getDiskCount(), 1u);
    EXPECT_TRUE(QFile::exists(ZRPhotoFileStore::cacheDirPathForPhotoType(0) + "/f3"));
    done = false;
    // With both limits at zero, nothing may stay.
    store.deleteOldFiles(0, 0, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(store.getDiskCount(), 0u);
}

// ---- the downloader ----

struct Answer {
    QByteArray data;
    std::optional<ZRDownloadError> error;
    // Kept apart from data and error, because an answer may carry empty data and a success carries
    // no error.
    bool called = false;
};

// Adds a loopback server and a downloader to the cleaned store. A test sets what the server
// replies, asks for a photo and spins the event loop until the answer is filled in.
class PhotoDownloader : public PhotoStore {
  protected:
    // Address and storage name both follow from the name, so two calls with the same name give
    // separate objects for the same photo.
    ZRFileModelPtr model(const QString &name) {
        auto m = std::make_shared<ZRFileModel>();
        m->path = server.base() + "/1/" + name + "?KID=1&ssig=s";
        m->name = name;
        m->storageName = "store-" + name;
        return m;
    }
    // The callbacks keep references to the answer and the progress list, so both must outlive the
    // download. Progress may be left out.
    void ask(const ZRFileModelPtr &m, Answer &a, std::vector<double> *progress = nullptr) {
        downloader.downLoadImageWithModel(
            m,
            [progress](double p) {
                if (progress) progress->push_back(p);
            },
            [&a](QByteArray data, std::optional<ZRDownloadError> error) {
                a.data = data;
                a.error = error;
                a.called = true;
            });
    }
    // Members are destroyed in reverse order, so the downloader goes first, while the server it
    // may still be talking to exists.
    PicServer server;
    ZRPhotoDownloader downloader;
};

TEST_F(PhotoDownloader, ACachedPhotoIsAnsweredAtOnceWithoutTheNetwork) {
    const QByteArray pic = testPicture();
    auto m = model("a.png");
    store.cachePhotoWithPhotoStorgeName(m->storageName, ZRPhotoTypeOrigin, pic);
    Answer a;
    ask(m, a);
    // No spinning before this check: a cached photo is answered inside the call itself.
    EXPECT_TRUE(a.called);
    EXPECT_EQ(a.data, pic);
    EXPECT_EQ(downloader.downLoadCount(), 0);
    EXPECT_TRUE(server.targets.isEmpty());
}

TEST_F(PhotoDownloader, ABodyPastTheCapFailsAndIsNotKept) {
    const QByteArray pic = testPicture(300, 200);
    // With a length the reply announces its size up front; without one the excess can only be
    // noticed while the bytes come in. Both must end the same way.
    for (bool noLength : {false, true}) {
        server.answer = [&](const QByteArray &) { return picReply(200, pic, noLength); };
        // One byte less than the picture is the smallest overrun. The cap is static and shared by
        // all downloaders, so it is put back as soon as the answer is there.
        ZRPhotoDownloader::setMaxPhotoBytes(pic.size() - 1);
        auto m = model(noLength ? "big-nolength.png" : "big.png");
        Answer a;
        ask(m, a);
        ASSERT_TRUE(spinUntil([&] { return a.called; }));
        ZRPhotoDownloader::setMaxPhotoBytes(512ll << 20);
        ASSERT_TRUE(a.error) << noLength;
        EXPECT_TRUE(a.data.isEmpty());
        EXPECT_TRUE(store.originImgDataWithFileModel(m).isEmpty());
        // Within the cap the same photo comes whole.
        downloader.cleanStorageFailedDownload();
        Answer again;
        ask(m, again);
        ASSERT_TRUE(spinUntil([&] { return again.called; }));
        EXPECT_FALSE(again.error);
        EXPECT_EQ(again.data, pic);
    }
}

// A body of several megabytes comes in many chunks, and main takes it a share a turn: the photo handed
// over and cached is the body, byte for byte, with and without a length, whether main takes it as it comes
// or far behind it (a share of a few kilobytes a turn, most of the body there when the reply ends).
TEST_F(PhotoDownloader, ALargeBodyIsHandedOverWholeAndInOrder) {
    QByteArray body = testPicture(300, 200);
    body.reserve(body.size() + (3 << 20));
    // The sequence i * 7 alone repeats every 256 bytes; the second term adds one for each block of
    // 8192, so byte 0 is 0 and byte 8192 is 1. Blocks lost or swapped on the way therefore change
    // the result.
    for (int i = 0; i < (3 << 20); ++i) body += char(i * 7 + (i >> 13));  // a picture with trailing bytes
    for (qint64 share : {qint64(1) << 20, qint64(4096)})
        for (bool noLength : {false, true}) {
            // At 4096 bytes a turn, the 3 MiB of trailing bytes alone need 768 turns. The setting
            // is static, so it is restored below after each download.
            ZRPhotoDownloader::setReadPerTurn(share);
            server.answer = [&](const QByteArray &) { return picReply(200, body, noLength); };
            auto m = model(QStringLiteral("large-%1-%2.png").arg(share).arg(noLength));
            Answer a;
            ask(m, a);
            ASSERT_TRUE(spinUntil([&] { return a.called; }, 20000));
            ZRPhotoDownloader::setReadPerTurn(1 << 20);
            ASSERT_FALSE(a.error) << noLength << " " << share;
            // Compared inside EXPECT_TRUE so that a failure prints the sizes and not megabytes of
            // data.
            EXPECT_TRUE(a.data == body)
                << noLength << " " << share << " " << a.data.size() << " of " << body.size();
            EXPECT_TRUE(store.originImgDataWithFileModel(m) == body) << noLength << " " << share;
        }
}

TEST_F(PhotoDownloader, AnAddressWithoutAHostFailsWithoutWaiting) {
    auto m = model("nohost.png");
    // Three slashes in a row leave the host empty while the rest of the address stays as usual.
    m->path = "http:///1/nohost.png?KID=1&ssig=s";
    Answer a;
    ask(m, a);
    ASSERT_TRUE(spinUntil([&] { return a.called; }, 10000));  // well before the 60 s transfer bound
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.data.isEmpty());
}

TEST_F(PhotoDownloader, AFetchedPhotoIsCachedWithItsThumbnailAndAFailedOneIsRefusedUntilCleared) {
    const QByteArray pic = testPicture(300, 200);
    bool fail = true;
    // The flag is captured by reference, so changing it later switches the server's reply without
    // setting a new handler.
    server.answer = [&](const QByteArray &) { return fail ? picReply(500, "x") : picReply(200, pic); };
    auto m = model("b.png");
    Answer a;
    ask(m, a);
    ASSERT_TRUE(spinUntil([&] { return a.called; }));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code, 500);
    Answer refused;
    ask(m, refused);
    // The refusal comes inside the call, without the event loop. The server's list of requests,
    // still at one entry, shows that the network was not asked again.
    ASSERT_TRUE(refused.called);
    EXPECT_EQ(refused.error->code, ZRDownloadErrorRefused);
    EXPECT_EQ(refused.error->domain, QString("下载失败过"));
    EXPECT_EQ(server.targets.size(), 1);
    downloader.cleanStorageFailedDownload();
    fail = false;
    Answer ok;
    ask(m, ok);
    ASSERT_TRUE(spinUntil([&] { return ok.called; }));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.data, pic);
    EXPECT_EQ(store.originImgDataWithFileModel(m), pic);
    // The small thumbnail follows the hand-over.
    EXPECT_TRUE(spinUntil([&] {
        return QImage(ZRPhotoFileStore::cacheDirPathForPhotoType(2) + "/" + m->storageName).size() ==
               QSize(100, 66);
    }));
}

TEST_F(PhotoDownloader, EachNewPhotoCancelsTheOthersAndTheSameOneCancelsNothing) {
    server.hold = true;
    Answer a, b, c, c2;
    ask(model("A.png"), a);
    // Waits until the first request has reached the server, so that A is cancelled in the middle
    // of its transfer. B gets no such wait and may be cancelled before it is sent.
    ASSERT_TRUE(spinUntil([&] { return server.held.size() == 1; }));
    ask(model("B.png"), b);
    ask(model("C.png"), c);
    ASSERT_TRUE(spinUntil([&] { return a.called && b.called; }));
    EXPECT_EQ(a.error->code, ZRDownloadErrorCancelled);
    EXPECT_EQ(b.error->code, ZRDownloadErrorCancelled);
    // A new model with the same address. It must not cancel the first request for C, and both are
    // counted below.
    ask(model("C.png"), c2);
    EXPECT_EQ(downloader.downLoadCount(), 2);
    server.hold = false;
    // The release is repeated on each turn, because a request may reach the server only after the
    // first one.
    ASSERT_TRUE(spinUntil([&] {
        server.releaseAll();
        return c.called && c2.called;
    }));
    EXPECT_FALSE(c.error);
    // A cancelled download is not marked as failed, so the photo can be asked for again without
    // clearing anything.
    EXPECT_FALSE(downloader.hasFailed(model("A.png")->path));
    EXPECT_TRUE(server.targets.last().contains("/C.png"));
}

TEST(PhotoDownloaderProgress, AnUnknownTotalCountsAsThreeMebibytes) {
    const struct {
        int64_t got, total;
        double fraction;
    } cases[] = {{50, 100, 0.5}, {100, 100, 1.0}, {3145728, -1, 1.0}, {6291456, 0, 2.0}, {0, -1, 0.0}};
    // A total of 0 or -1 is replaced by 3145728 bytes, so the fraction can go past 1: 6291456
    // bytes give 2.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ZRPhotoDownloader::progressFraction(c.got, c.total), c.fraction)
            << c.got << "/" << c.total;
}

}  // namespace
