// The download-folder window and dialog driven like a user.
#include "views/QVSetWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "session/QVAccessData.h"
#include "testing/app_test_util.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

// Puts the stored settings into a known state, since they outlive each window and would otherwise
// carry over from one test to the next.
void clearStored() {
    QVAccessData::saveIsRememberDownloadPath(false);
    QVAccessData::saveDefaultDownloadPath(QString());
}

// Picks a folder in the window's folder panel, as the user would: types it and presses the accept button.
void pickFolder(QVSetViewController *vc, const QString &folder) {
    // The click handler opens the panel without blocking, so openPanel() can be read on the next
    // line.
    QTest::mouseClick(vc->selectButton, Qt::LeftButton);
    QFileDialog *panel = vc->openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    // This is the object name Qt gives the line edit in its own widget dialog; a native dialog
    // would have no such child, hence the option check above.
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(folder);
    QPushButton *accept = nullptr;
    // The accept button has no name to search for, so it is matched by the label the panel itself
    // reports.
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        if (b->text() == panel->labelText(QFileDialog::Accept)) accept = b;
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(spinUntil([&] { return accept->isEnabled(); }));
    QTest::mouseClick(accept, Qt::LeftButton);
    // Waits until the choice has travelled from the panel's signal to the view. The comparison is
    // exact, so the folder must be spelled just as the panel returns it.
    ASSERT_TRUE(spinUntil([&] { return vc->defaultPath() == folder; }));
}

// Runs one window through a sequence in which each row starts from the state the previous one
// left. Folder a is only shown at first, becomes the stored default when the box is ticked, and is
// replaced by b at once because the flag is then set. Clearing the box drops b and brings back the
// system folder.
TEST(SetWindow, RememberFlagAndTheFoldersItSaves) {
    clearStored();
    QTemporaryDir a, b;
    QVSetWindowController w;
    w.show();
    QVSetViewController *vc = w.contentViewController();
    EXPECT_EQ(vc->defaultPath(), QVAccessData::getDefaultDownloadPath());
    EXPECT_FALSE(vc->defaultButton->isChecked());
    // Each row: the step, then the stored flag, the stored default and the folder shown.
    const struct {
        const char *step;
        bool storedFlag;
        QString storedDefault;
        QString shown;
    } rows[] = {
        {"pick a", false, "", a.path()},       // the flag clear: only shown
        {"box on", true, a.path(), a.path()},  // now remembered
        {"pick b", true, b.path(), b.path()},  // remembered at once
        {"box off", false, "", QVFileManager::getSystemDownloadPath()},
    };
    for (const auto &r : rows) {
        const QString step = QLatin1String(r.step);
        if (step == "pick a") pickFolder(vc, a.path());
        if (step == "pick b") pickFolder(vc, b.path());
        // The layout can stretch the box wider than its label, and a click in the middle could
        // miss the part that reacts.
        if (step.startsWith("box"))  // on its box, at the left
            QTest::mouseClick(vc->defaultButton, Qt::LeftButton, {},
                              QPoint(8, vc->defaultButton->height() / 2));
        EXPECT_EQ(QVAccessData::getIsRememberDownloadPath(), r.storedFlag) << r.step;
        // An empty storedDefault in a row means nothing is stored, in which case the getter is
        // expected to give the system download folder.
        EXPECT_EQ(QVAccessData::getDefaultDownloadPath(),
                  r.storedDefault.isEmpty() ? QVFileManager::getSystemDownloadPath() : r.storedDefault)
            << r.step;
        EXPECT_EQ(vc->defaultPath(), r.shown) << r.step;
    }
    // The next opening shows the fallback folder.
    QVSetWindowController again;
    // A new window reads the stored settings while it is built, so this checks what was saved and
    // not what the first window still holds.
    EXPECT_EQ(again.contentViewController()->defaultPath(), QVFileManager::getSystemDownloadPath());
    EXPECT_FALSE(again.contentViewController()->defaultButton->isChecked());
    clearStored();
}

// Only files get a picture name here, because the view uses its fixed "Folder" picture for folders
// without asking the entry.
QVFileInfoPtr entry(const QString &name, bool folder) {
    auto f = std::make_shared<QVFileInfo>();
    f->name = name;
    f->isFolder = folder;
    const QVariantMap kind = QVPrivateTools::JudgeFileType(name, QString());
    if (!folder) f->setDefault_imageName(kind.value("imagePath").toString());
    return f;
}

// Each case builds its own window, since answering hides it. The key is sent to the focused
// control itself, so the case passes only if the window handles the key from there.
TEST(SetWindow, ReturnDownloadsAndEscapeCancelsWhereverTheFocusIs) {
    clearStored();
    // The control with the focus, the key, and the answer the download gets.
    struct Case {
        const char *focus;
        int key;
        bool downloads;
    } cases[] = {{"remember", Qt::Key_Return, true},
                 {"cancel", Qt::Key_Return, true},  // Return is the default button's, as in a sheet
                 {"folder", Qt::Key_Enter, true},
                 {"remember", Qt::Key_Escape, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
        QVSetWindowController w;
        w.show();
        QVSetViewController *vc = w.contentViewController();
        QStringList answers;
        vc->setHaveDownloadFiles({entry("a.txt", false)}, [&](const QString &p) { answers << p; });
        EXPECT_TRUE(vc->downloadButton->isDefault());
        // The "folder" case falls through to the button that opens the folder panel; Enter on it
        // must still download.
        QWidget *focus = QByteArray(c.focus) == "remember" ? static_cast<QWidget *>(vc->defaultButton)
                         : QByteArray(c.focus) == "cancel" ? static_cast<QWidget *>(vc->cancelButton)
                                                           : static_cast<QWidget *>(vc->selectButton);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key(c.key));
        // Comparing whole lists checks the count as well: one key press gives exactly one answer,
        // the shown folder or an empty string.
        EXPECT_EQ(answers, QStringList{c.downloads ? vc->defaultPath() : QString()});
        EXPECT_FALSE(w.isVisible());
    }
}

// Follows the dialog through its titles and both answers. Three files ending in c.jpg give the
// picture icon and a title with the count, two give both names, and a lone folder gives its own
// name.
TEST(SetWindow, TheDialogNamesItsFilesAndAnswersOnce) {
    clearStored();
    QVSetWindowController w;
    w.show();
    QVSetViewController *vc = w.contentViewController();
    // Before any files are handed over, the window is the plain settings page and offers no
    // download.
    EXPECT_FALSE(vc->downloadButton->isVisible());
    QStringList answers;
    vc->setHaveDownloadFiles({entry("a.txt", false), entry("b.mp3", false), entry("c.jpg", false)},
                             [&](const QString &p) { answers << p; });
    EXPECT_TRUE(vc->downloadButton->isVisible());
    EXPECT_TRUE(vc->cancelButton->isVisible());
    EXPECT_EQ(vc->filePictureName(), "picture");
    EXPECT_EQ(vc->showFilePathControl->text(), QStringLiteral("“c.jpg” and others, 3 items"));
    QTest::mouseClick(vc->cancelButton, Qt::LeftButton);
    EXPECT_EQ(answers, QStringList{""});
    EXPECT_FALSE(w.isVisible());

    // The first window was hidden by Cancel, so the remaining steps use a second one; answers
    // keeps collecting across both.
    QVSetWindowController w2;
    w2.show();
    QVSetViewController *vc2 = w2.contentViewController();
    vc2->setHaveDownloadFiles({entry("Holiday", true)}, [&](const QString &p) { answers << p; });
    EXPECT_EQ(vc2->filePictureName(), "Folder");
    EXPECT_EQ(vc2->showFilePathControl->text(), "Holiday");
    // An empty callback is accepted; this call serves only to check the title for two files.
    vc2->setHaveDownloadFiles({entry("a.txt", false), entry("b.mp3", false)}, {});
    EXPECT_EQ(vc2->showFilePathControl->text(), QStringLiteral("“b.mp3” and “a.txt”"));
    vc2->setHaveDownloadFiles({entry("Holiday", true)}, [&](const QString &p) { answers << p; });
    QTest::mouseClick(vc2->downloadButton, Qt::LeftButton);
    // The list holds the first window's cancel and one folder from the second. The second window
    // was set up three times, so a single new entry shows that replaced callbacks are not called.
    EXPECT_EQ(answers, (QStringList{"", vc2->defaultPath()}));
    EXPECT_FALSE(vc2->defaultPath().isEmpty());
}

}  // namespace
