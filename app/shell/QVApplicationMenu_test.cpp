// The application menu on the main window: each item opens its window or starts its action, and the log
// upload's item is off while its question is up and while an upload runs.
#include "shell/QVApplicationMenu.h"

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "login/QVLoginWindowController.h"
#include "shell/AppDelegate.h"
#include "testing/FakeHttpServer.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

// A delegate brought to its main window, with the menu found on that window's bar. The member
// order matters: the network check is replaced before the delegate is made and restored only after
// it is destroyed.
struct Shell {
    // The login window asks for no QR code: no SDK service here.
    struct NoNetwork {
        NoNetwork() {
            QVLoginViewController::setNetworkCheck([] { return false; });
        }
        ~NoNetwork() { QVLoginViewController::setNetworkCheck(nullptr); }
    } noNetwork;
    AppDelegate delegate{AppDelegateServices{}};
    QVApplicationMenu *menu = nullptr;
    Shell() {
        delegate.setShowWindowType(QVShowWindowTypeMain);
        // The menu stays null when there is no main window, so each test asserts it before use.
        if (delegate.mainWindow()) menu = delegate.mainWindow()->menuBar()->findChild<QVApplicationMenu *>();
    }
};

TEST(ApplicationMenu, TheMainWindowHasTheThreeItemsOnce) {
    Shell s;
    ASSERT_NE(s.menu, nullptr);
    QStringList texts;
    // Separators are left out; the comparison then covers both the texts and their order.
    for (QAction *a : s.menu->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Download Folder…"), QStringLiteral("Check for Updates…"),
                                  QStringLiteral("Send Logs…"), QStringLiteral("Close Window"),
                                  QStringLiteral("Quit Tessera")}));
    EXPECT_EQ(s.menu->quitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(s.menu->closeWindowAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_EQ(s.delegate.mainWindow()->menuBar()->findChildren<QVHelpMenu *>().size(), 1);
    EXPECT_TRUE(s.menu->uploadLogAction->isEnabled());
    // Showing the main window again adds nothing.
    s.delegate.setShowWindowType(QVShowWindowTypeMain);
    EXPECT_EQ(s.delegate.mainWindow()->menuBar()->findChildren<QVApplicationMenu *>().size(), 1);
}

TEST(ApplicationMenu, ItemsOpenTheSettingsAndTheUpdateWindows) {
    Shell s;
    ASSERT_NE(s.menu, nullptr);
    // The windows are made on demand: there is none before its item is triggered, and opening the
    // settings does not make the update window.
    EXPECT_EQ(s.delegate.setWindowController(), nullptr);
    s.menu->downloadFolderAction->trigger();
    ASSERT_NE(s.delegate.setWindowController(), nullptr);
    EXPECT_TRUE(s.delegate.setWindowController()->isVisible());
    EXPECT_EQ(s.delegate.updaterWindowController(), nullptr);
    s.menu->checkForUpdateAction->trigger();
    ASSERT_NE(s.delegate.updaterWindowController(), nullptr);
    EXPECT_TRUE(s.delegate.updaterWindowController()->isVisible());
    s.delegate.dismissUpdateWindow();
}

TEST(ApplicationMenu, TheLogItemIsOffWhileAskingAndWhileAnUploadRuns) {
    const QString certs = QStringLiteral(QV_TEST_CERT_DIR);
    FakeHttpServer stub{certs + "/server-chain.pem", certs + "/server.key"};
    ASSERT_TRUE(stub.start());
    // One reply is enough, as only the second of the two answers below leads to an upload.
    stub.replies << FakeHttpReply{200, "ok"};
    QTemporaryDir logs, archives;
    {
        // The inner block closes the file, so its line is on disk before the uploader reads the
        // folder.
        QFile f(logs.filePath("tessera.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a line\n");
    }
    QVLogUploader::Settings settings;
    settings.host = QUrl(stub.baseUrl());
    // The stub's certificate chain ends in the test root, which the client has to accept for the
    // connection to succeed.
    settings.tls.addCaCertificates(certs + "/root.pem");
    settings.logFolder = logs.path();
    settings.archiveFolder = archives.path();
    // The settings are given by address, so they must stay alive until the reset at the end, which
    // comes after the inner block has destroyed the delegate.
    QVLogUploader::setSettingsForTests(&settings);
    {
        Shell s;
        ASSERT_NE(s.menu, nullptr);
        QList<bool> ends;
        // Collects the result of each finished upload, so the list shows both that it ended and
        // how often.
        s.delegate.logUploader()->finished = [&](bool sent) { ends << sent; };
        // The question counts: the item is off until it is answered.
        const auto answer = [&](const char *button) {
            // The trigger returns with the question still open, which lets the test inspect the
            // item and then click a button. The button is found by its visible text.
            s.menu->uploadLogAction->trigger();
            QMessageBox *box = s.delegate.logUploader()->confirmBox();
            ASSERT_NE(box, nullptr);
            EXPECT_FALSE(s.menu->uploadLogAction->isEnabled());
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QString::fromUtf8(button)) QTest::mouseClick(b, Qt::LeftButton);
        };
        // Cancelling must turn the item on again and send nothing.
        answer("Cancel");
        EXPECT_TRUE(s.menu->uploadLogAction->isEnabled());
        EXPECT_TRUE(stub.requests.isEmpty());
        answer("Send");
        // After "Send" the item stays off with no gap between the question and the upload.
        ASSERT_TRUE(s.delegate.logUploader()->isRunning());
        EXPECT_FALSE(s.menu->uploadLogAction->isEnabled());
        ASSERT_TRUE(spinUntil([&] { return !ends.isEmpty(); }));
        // Exactly one successful end and, below, exactly one request: the cancelled question left
        // no trace.
        EXPECT_EQ(ends, QList<bool>{true});
        EXPECT_TRUE(s.menu->uploadLogAction->isEnabled());
        EXPECT_EQ(stub.requests.size(), 1);
    }
    QVLogUploader::setSettingsForTests(nullptr);
}

}  // namespace
