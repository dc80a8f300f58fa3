/*
 * Checks the body, the archive's name and the packing without a network or a window. The body is
 * compared byte for byte with a text written out by hand, and the archives are read back with
 * python's zipfile, so that the packing is not judged by the library that did it.
 */
#include "logupload/logic/QVLogArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Creates the parent folders first, so a test can name a file in a subfolder directly.
void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The names python's zipfile lists in the archive, or "" when it cannot read it.
QString pythonList(const QString &zip) {
    // testzip() reads each entry and checks its checksum; a damaged one trips the assert, python
    // exits with an error, and the result is empty.
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                            "assert z.testzip() is None; print(' '.join(z.namelist()))"),
             zip});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(LogArchive, TheBodyIsTheFieldsThenTheFileThenTheEnd) {
    const QByteArray expected =
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; name=\"productId\"\r\n\r\n"
        "NAS-Mac(C.01)\r\n"
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n"
        "1.0.0\r\n"
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"TesseraNasMac_x86_64_1.0.0_1700000000.zip\";Content-Type=zip\r\n\r\n"
        "PK\x03\x04zip bytes"
        "\r\n--wfWiEWrgEFA9A78512weF7106A--\r\n";
    // The file bytes only begin like a zip: body() copies them without looking inside.
    const QByteArray body =
        QVLogArchive::body({{"productId", "NAS-Mac(C.01)"}, {"version", "1.0.0"}},
                           "TesseraNasMac_x86_64_1.0.0_1700000000.zip", QByteArray("PK\x03\x04zip bytes"));
    EXPECT_EQ(body, expected);
    EXPECT_EQ(QVLogArchive::contentType(), "multipart/form-data; boundary=wfWiEWrgEFA9A78512weF7106A");
}

TEST(LogArchive, ArchiveNameRoundsTheSeconds) {
    const struct {
        double seconds;
        const char *name;
    } cases[] = {{1700000000.0, "/c/TesseraNasMac_arm64_1.2_1700000000.zip"},
                 {1700000000.4, "/c/TesseraNasMac_arm64_1.2_1700000000.zip"},
                 {1700000000.6, "/c/TesseraNasMac_arm64_1.2_1700000001.zip"}};
    for (const auto &c : cases) EXPECT_EQ(QVLogArchive::archivePath("/c", "arm64", "1.2", c.seconds), c.name);
}

TEST(ZipFolderTest, PacksEveryFilePrivatelyAndRefusesTooMuch) {
    QTemporaryDir logs, out;
    write(logs.filePath("app.log"), "line one\n");
    // One repeated byte, so it compresses very well; with the 9 bytes of app.log the folder holds
    // 100009.
    write(logs.filePath("old/app.1.log"), QByteArray(100000, 'x'));
    const QString zip = out.filePath("logs.zip");
    QString error;
    ASSERT_TRUE(ZipFolder::zip(logs.path(), zip, 1 << 20, &error)) << error.toStdString();
    EXPECT_EQ(pythonList(zip), "app.log old/app.1.log");
    // The mask covers the group's and the others' bits and leaves out the owner's.
    EXPECT_EQ(QFileInfo(zip).permissions() & 0x0077, 0);  // nobody but the owner
    EXPECT_LT(QFileInfo(zip).size(), 100000 / 10);        // compressed

    const QString big = out.filePath("big.zip");
    // 100009 bytes against a cap of 1000: refused before the archive is created.
    EXPECT_FALSE(ZipFolder::zip(logs.path(), big, 1000, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(big));
    EXPECT_FALSE(ZipFolder::zip(logs.filePath("missing"), big, 1 << 20, &error));
    EXPECT_FALSE(QFile::exists(big));
}

}  // namespace
