// The thumbnail fetcher, the photo downloader and the copy into Downloads against the device emulator's
// own web server (a process on 127.0.0.1): signed addresses, generated thumbnails, the device's bytes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "photos/logic/QVRemoteImgListOperator.h"
#include "photos/logic/ZRPhotoDownloader.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "photos/logic/photo_test_server.h"
#include "test_child.h"
#include "testing/app_test_util.h"

using apptest::spinUntil;

namespace {

// The device's signature of a path: HMAC-SHA1 keyed by the token's digits, as hex, in Base64, 10 characters.
QString streamAddress(quint16 port, int64_t token, int bucket, const QString &path) {
    // Slashes stay as they are and the rest is escaped. The signature covers this escaped form, so
    // the same text must go into the address below.
    const QByteArray escaped = QUrl::toPercentEncoding(path, "/");
    const QByteArray text = "GET\n/" + QByteArray::number(bucket) + "/" + escaped;
    const QByteArray hex =
        QMessageAuthenticationCode::hash(text, QByteArray::number(static_cast<qlonglong>(token)),
                                         QCryptographicHash::Sha1)
            .toHex();
    // The Base64 is taken of the hex text, not of the raw digest: 40 hex characters make 56, so
    // the ten from position 5 are always there.
    const QByteArray sig = hex.toBase64().mid(5, 10);
    // An escaped space puts "%20" into the text while %4 and %5 are still open. That does no harm,
    // because arg fills the lowest numbered place first.
    return QStringLiteral("http://127.0.0.1:%1/%2/%3?KID=%4&ssig=%5")
        .arg(port)
        .arg(bucket)
        .arg(QString::fromLatin1(escaped))
        .arg(token)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(sig))));
}

// Starts the emulator on a temporary folder with two pictures and reads its web port from its
// output. Where the emulator was not built, the skip in SetUp also keeps the test body from
// running.
class PhotosEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QFile::exists(QStringLiteral(QV_DEVICE_EMU))) GTEST_SKIP() << "no device emulator built";
        QDir(root.path()).mkpath("pics");
        // The space in the second name makes sure that escaping and signing agree.
        files = {{"pics/a.jpg", testPicture(640, 480, "JPG")},
                 {"pics/b photo.png", testPicture(300, 200, "PNG")}};
        for (const auto &[name, data] : files) {
            QFile f(root.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        // Not QProcess: its clone confuses ThreadSanitizer (see test_child.h).
        ASSERT_TRUE(emu.start(QStringLiteral(QV_DEVICE_EMU), {"--root", root.path(), "--addr", "127.0.0.1",
                                                              "--port", "0", "--web-port", "0"}));
        QByteArray line;
        // Port 0 lets the system choose a free port, so the number is known only from what the
        // emulator prints. At most five lines are read in search of it.
        for (int i = 0; i < 5 && !line.contains("web server on 127.0.0.1:"); ++i) line = emu.readLine();
        ASSERT_TRUE(line.contains("web server on 127.0.0.1:")) << line.constData();
        port = static_cast<quint16>(line.mid(line.indexOf("127.0.0.1:") + 10).trimmed().toUInt());
        ASSERT_NE(port, 0);
    }
    // Declared before the process, so the process is stopped before the folder it serves is
    // deleted.
    QTemporaryDir root;
    fwtest::ChildProcess emu;  // killed when the test ends
    quint16 port = 0;
    QList<std::pair<QString, QByteArray>> files;
};

TEST_F(PhotosEndToEnd, ThumbnailsAreGeneratedAndCachedAndThePhotoIsTheDevicesBytes) {
    QVRemoteImgListOperator list;
    int done = 0, ok = 0;
    for (const auto &[name, data] : files) {
        auto info = std::make_shared<QVNasImageDownInfo>();
        info->imagePath = streamAddress(port, 1234567, 5, "/" + name);
        info->type = 1;
        info->cacheName =
            QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
        // A thumbnail left by an earlier run would let the test pass without the device being
        // asked.
        QFile::remove(QVNasImageDownLibrary::cacheFolder(1) + "/" + info->cacheName);
        list.getRemoteImgByInfo(info, [&](const QVNasImageDownInfoPtr &, float p) {
            // Each answer is counted, but only a value of exactly 1 as a success; the wait below
            // can then end on failures too.
            ++done;
            ok += p == 1.0f;
        });
    }
    ASSERT_TRUE(spinUntil([&] { return done == files.size(); }, 10000));
    EXPECT_EQ(ok, files.size());
    // The device's thumbnail is the picture fitted into 100 pixels: 640 x 480 and 300 x 200 keep their
    // shapes.
    const QList<QSize> fitted = {QSize(100, 75), QSize(100, 67)};
    for (int i = 0; i < files.size(); ++i) {
        const QString &name = files[i].first;
        const QString key =
            QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
        EXPECT_EQ(QImage(QVNasImageDownLibrary::cacheFolder(1) + "/" + key).size(), fitted[i])
            << name.toStdString();
    }

    auto model = std::make_shared<ZRFileModel>();
    model->path = streamAddress(port, 1234567, 5, "/pics/b photo.png");
    model->name = "b photo.png";
    model->fileType = ZRFileModelPhoto;
    model->storageName = "e2e-b";
    // Clears an earlier copy from the cache, so that the bytes compared below come from the
    // device.
    QFile::remove(ZRPhotoFileStore::cacheDirPathForPhotoType(0) + "/e2e-b");
    ZRPhotoDownloader downloader;
    QByteArray got;
    bool answered = false;
    downloader.downLoadImageWithModel(model, {}, [&](QByteArray data, std::optional<ZRDownloadError> error) {
        answered = true;
        EXPECT_FALSE(error);
        got = data;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }, 10000));
    EXPECT_EQ(got, files[1].second);
    QString written;
    // Saves from the cache entry that the download has just filled under the same storage name. A
    // failed save reports an empty path, so the wait below would run out and fail the test.
    ZRPhotoFileStore::sharePhotoManager().copyToDownloads(model, [&](QString p) { written = p; });
    ASSERT_TRUE(spinUntil([&] { return !written.isEmpty(); }));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), files[1].second);
    // Downloads is not emptied by this fixture, so the test removes its own file.
    QFile::remove(written);
}

}  // namespace
