// The log upload against the loopback HTTPS stub: the question, the archive, the body, each ending.
#include "logupload/QVLogUploader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "logupload/logic/QVLogArchive.h"
#include "platform/Scheduler.h"
#include "testing/FakeHttpServer.h"
#include "testing/app_test_util.h"
#include "tools/QVLogRedaction.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

const QString kCerts = QStringLiteral(QV_TEST_CERT_DIR);

// What the shared progress box is asked to show.
struct PromptRecorder final : QVProgressBoxHost {
    // Both the box's texts and its closing words land here, so an empty list means the progress
    // box was not used at all.
    QStringList shown;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { shown.append(text); }
    void finishBox(const QString &text, int) override { shown.append(text); }
};
// Written to the log through the redactor, then searched for in the archive that was sent.
constexpr char kToken[] = "tok-SECRET-4711";

// One uploader with its own HTTPS stub, log folder and archive folder. The uploader reads the
// settings through a pointer to the member below, so a test may change u.settings after
// construction and the next ask() picks it up.
struct Upload {
    FakeHttpServer stub{kCerts + "/server-chain.pem", kCerts + "/server.key"};
    QTemporaryDir logs, archives;
    QVLogUploader::Settings settings;
    QVLogUploader uploader;
    QList<bool> ends, menu;
    Upload() {
        EXPECT_TRUE(stub.start());
        settings.host = QUrl(stub.baseUrl());
        // Adds the test root to the default authorities, so that the stub's certificate chain is
        // accepted.
        settings.tls.addCaCertificates(kCerts + "/root.pem");
        settings.logFolder = logs.path();
        settings.archiveFolder = archives.path();
        QVLogUploader::setSettingsForTests(&settings);
        // The version appears both in the archive's name and in the body, and the first test
        // expects exactly this text in each.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        // What the shell's redacting handler writes.
        QFile f(logs.filePath("tessera.log"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QVRedactLogText(QStringLiteral("signed in {\"accessToken\":\"%1\"}\n").arg(kToken)).toUtf8());
        f.close();
        QFile g(logs.filePath("tessera.1.log"));
        EXPECT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("an older day\n");
        g.close();
        // The two callbacks are recorded in order, so tests compare whole sequences: a callback
        // too many fails just like a missing one.
        uploader.finished = [this](bool sent) { ends << sent; };
        uploader.menuItemEnabled = [this](bool on) { menu << on; };
    }
    // The static pointer must be cleared before the settings member it refers to is destroyed.
    ~Upload() { QVLogUploader::setSettingsForTests(nullptr); }
    // Opens the question and answers it.
    void ask(bool send) {
        uploader.uploadApplicationLogButtonAction(nullptr);
        QMessageBox *box = uploader.confirmBox();
        // A failed ASSERT leaves only ask(), not the test that called it.
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("127.0.0.1")));
        QAbstractButton *button = nullptr;
        // The button is found by its visible words, so these tests need the English texts.
        const QString want = QString::fromUtf8(send ? "Send" : "Cancel");
        for (QAbstractButton *b : box->buttons())
            if (b->text() == want) button = b;
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool archivesLeft() const { return !QDir(archives.path()).entryList(QDir::Files).isEmpty(); }
};

// The files of a zip archive, name and text, as python's zipfile reads them.
QString pythonDump(const QByteArray &zip) {
    // An empty result stands for a failed write, a failed or slow python, or an archive it cannot
    // read. A check that some text is absent would pass on it too, so it needs a check beside it
    // that expected text is present.
    QTemporaryDir d;
    QFile f(d.filePath("a.zip"));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(zip);
    f.close();
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                            "[print(n, z.read(n).decode()) for n in sorted(z.namelist())]"),
             f.fileName()});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Sends one upload and takes the received request apart. The zip bytes vary, so they are cut out
// of the body and put into a frame written by hand: the comparison proves the framing, and
// python's reading of the same bytes proves the contents.
TEST(LogUpload, TheBodyIsTheHandBuiltOneAndHoldsTheLogsWithoutTheToken) {
    Upload u;
    u.stub.replies << FakeHttpReply{200, "ok"};
    u.ask(true);
    QMessageBox *first = u.uploader.confirmBox();
    u.uploader.uploadApplicationLogButtonAction(nullptr);  // a second one meanwhile: nothing
    EXPECT_EQ(u.uploader.confirmBox(), first);
    ASSERT_TRUE(spinUntil([&] { return !u.ends.isEmpty(); }));
    EXPECT_EQ(u.ends, QList<bool>{true});
    // Off when the question opens, on at the end. Had the second click got past the running check,
    // there would be another false in the list.
    EXPECT_EQ(u.menu, (QList<bool>{false, true}));
    EXPECT_FALSE(u.archivesLeft());
    ASSERT_EQ(u.stub.requests.size(), 1);
    const QByteArray request = u.stub.requests[0];
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const QByteArray head = request.left(headEnd);
    // The 4 skips the blank line that separates head and body, two CR LF pairs.
    const QByteArray body = request.mid(headEnd + 4);
    EXPECT_TRUE(head.startsWith("POST /torva/UploadLogServlet HTTP/1.1"));
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(body.size())));
    EXPECT_TRUE(head.contains("\r\nContent-Type: multipart/form-data; boundary=wfWiEWrgEFA9A78512weF7106A"));
    // The file part, cut out by hand, rebuilds the same body.
    const QByteArray marker = "filename=\"";
    const qsizetype nameAt = body.indexOf(marker) + marker.size();
    const QByteArray fileName = body.mid(nameAt, body.indexOf('"', nameAt) - nameAt);
    EXPECT_TRUE(fileName.startsWith("TesseraNasMac_"));
    // Checked from the end, because the machine part may hold an underscore itself, as x86_64
    // does. For a name ending in _1.0.0_1700000000.zip the last piece is 1700000000.zip, and the
    // version must stand right before it.
    EXPECT_TRUE(fileName.endsWith("_1.0.0_" + fileName.split('_').last()));
    // 21 is the length of the searched text: 17 characters up to "zip" and 4 for the two line
    // ends. The file's first byte follows.
    const qsizetype fileAt = body.indexOf(";Content-Type=zip\r\n\r\n") + 21;
    const QByteArray tail = "\r\n--wfWiEWrgEFA9A78512weF7106A--\r\n";
    ASSERT_TRUE(body.endsWith(tail));
    // What remains after taking off everything before the file and the closing boundary is the
    // archive, whatever bytes it holds.
    const QByteArray zip = body.mid(fileAt, body.size() - fileAt - tail.size());
    const QByteArray handBuilt =
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; "
        "name=\"productId\"\r\n\r\nNAS-Mac(C.01)\r\n"
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n1.0.0\r\n"
        "--wfWiEWrgEFA9A78512weF7106A\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
        fileName + "\";Content-Type=zip\r\n\r\n" + zip + tail;
    EXPECT_EQ(body, handBuilt);
    const QString dump = pythonDump(zip);
    EXPECT_TRUE(dump.contains("tessera.1.log an older day"));
    EXPECT_TRUE(dump.contains("tessera.log signed in"));
    // Means something only together with the two checks above, since an unreadable archive would
    // give an empty dump.
    EXPECT_FALSE(dump.contains(QLatin1String(kToken)));
}

TEST(LogUpload, OnlyA2xxAnswerCountsAsSent) {
    const struct {
        const char *what;
        FakeHttpReply reply;
    } cases[] = {{"404", FakeHttpReply{404, {}}},
                 {"500", FakeHttpReply{500, "busy"}},
                 {"reset", FakeHttpReply{200, {}, true}},
                 {"no answer", FakeHttpReply{200, {}, false, true}}};
    for (const auto &c : cases) {
        // A new fixture for each case, so that requests, recorded ends and leftover archives of
        // one case cannot count in the next.
        Upload u;
        u.settings.timeoutMs = 300;  // the stub never answers the last case
        u.stub.replies << c.reply;
        u.ask(true);
        ASSERT_TRUE(spinUntil([&] { return !u.ends.isEmpty(); })) << c.what;
        // Exactly one end, and it says not sent: a failure must not be reported twice.
        EXPECT_EQ(u.ends, QList<bool>{false}) << c.what;
        EXPECT_FALSE(u.archivesLeft()) << c.what;
        EXPECT_FALSE(u.uploader.isRunning());
        // Said on a sheet that stays, not on the passing box.
        QMessageBox *report = u.uploader.reportBox();
        ASSERT_NE(report, nullptr) << c.what;
        EXPECT_EQ(report->objectName(), QStringLiteral("logUpload.failed"));
        EXPECT_EQ(report->text(), QStringLiteral("The upload failed"));
        // Closed by hand because the sheet stays up by itself, and the next case opens its own.
        report->close();
    }
}

TEST(LogUpload, CancelSendsNothingAndAZipFailureEndsTheBox) {
    Upload u;
    u.ask(false);
    QApplication::processEvents();
    EXPECT_TRUE(u.ends.isEmpty());
    // A refusal switches the menu item back on without an end being told, as no upload was
    // started.
    EXPECT_EQ(u.menu, (QList<bool>{false, true}));
    // The older log alone has 13 bytes, so the cap of 10 is exceeded whatever the redacted line's
    // length.
    u.settings.capBytes = 10;  // the logs are larger
    u.ask(true);
    ASSERT_TRUE(spinUntil([&] { return !u.ends.isEmpty(); }));
    EXPECT_EQ(u.ends, QList<bool>{false});
    // Covers both halves: neither the refused question nor the failed packing got as far as a
    // request.
    EXPECT_TRUE(u.stub.requests.isEmpty());
    EXPECT_FALSE(u.archivesLeft());
}

// Without a host it says so on a sheet of the window that asked, with nothing busy beside it, until the
// user closes it.
TEST(LogUpload, OffUntilAHostIsConfiguredAndSaysSoUntilRead) {
    // Time is moved by hand here, so the test can show that a long wait does not close the sheet
    // without really waiting.
    plat::FakeScheduler clock;
    PromptRecorder prompts;
    QVPrivateTools::setProgressBoxHost(&prompts);
    // A default Settings has no host. Installing it also keeps a host from the environment or the
    // stored settings of the test machine out of the test.
    QVLogUploader::Settings none;
    QVLogUploader::setSettingsForTests(&none);
    QWidget window;
    window.resize(400, 300);
    window.show();
    QVLogUploader uploader;
    uploader.uploadApplicationLogButtonAction(&window);
    EXPECT_EQ(uploader.confirmBox(), nullptr);
    EXPECT_FALSE(uploader.isRunning());
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.shown.join('|').toStdString();
    // A QPointer, since the sheet may be deleted once closed; the last check accepts either a
    // deleted or a hidden sheet.
    QPointer<QMessageBox> sheet = uploader.reportBox();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("logUpload.notConfigured"));
    EXPECT_EQ(sheet->text(), QStringLiteral("Sending logs is not set up on this computer"));
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_TRUE(sheet->isVisible());
    clock.advance(60000);
    QApplication::processEvents();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Return);
    // Deferred deletions are delivered explicitly, as no event loop is running here to return to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    // Both hooks were given addresses of locals, so they are reset before those go out of scope.
    QVLogUploader::setSettingsForTests(nullptr);
    QVPrivateTools::setProgressBoxHost(nullptr);
}

}  // namespace
