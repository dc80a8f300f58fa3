// The main window driven like a user, on the scripted framework and a recording transfer scheduler.
#include "mainwindow/QVMainWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <thread>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/ImageNamed.h"
#include "appkit/MessageQueue.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "model/QVNasFileListInfo.h"
#include "platform/Defaults.h"
#include "platform/NetworkMonitor.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "session/QVWindowSwitch.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "views/QVSelectPathWindowController.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// A signed-in session on the scripted framework; the window is made by the test.
struct MainFixture {
    FakeFramework fake;
    FakeTransportManage transports;
    MainFixture() {
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        auto dev = std::make_shared<QVNasDeviceInfo>();
        dev->dev_name = QStringLiteral("Living-room NAS");
        session().setCurrentDeviceInfo(dev);
        session().privateUserId = 5;
    }
    ~MainFixture() {
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
};

// Counts the posts of one notification.
struct PostCounter {
    int count = 0;
    QVariantList objects;
    plat::ObserverToken token;
    explicit PostCounter(const char *name) {
        token = plat::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), nullptr,
                                                                      [this](const plat::Notification &n) {
                                                                          ++count;
                                                                          objects << n.object;
                                                                      });
    }
};

TEST(MainWindow, EachEntrySetsItsImageTheSelectionOneNotificationAndThePage) {
    MainFixture f;
    QVMainWindowController w;
    w.show();
    QVMainViewController *main = w.contentViewController();
    QVLeftViewController *left = main->leftViewController();
    const char *images[] = {
        "16", "leftpanel_upload", "leftpanel_download", "leftpanel_done", "Recycle", "Private", "Share"};
    for (int tag = 330; tag <= 336; ++tag) {
        SCOPED_TRACE(tag);
        PostCounter tabChanged(kNotif_com_qvNas_TabChanged);
        QVLeftPanelButton *b = left->buttonForTag(tag);
        b->show();
        QTest::mouseClick(b, Qt::LeftButton);
        drain();
        const int type = tag - 330;
        EXPECT_EQ(session().selectedType(), static_cast<uint64_t>(type));
        EXPECT_EQ(tabChanged.count, tag == 330 ? 0 : 1);  // tab 0 is already shown
        EXPECT_EQ(main->tabViewController()->selectedTabViewItemIndex(), type);
        for (int other = 330; other <= 336; ++other) {
            const QString normal = QLatin1String(images[other - 330]);
            EXPECT_EQ(left->buttonForTag(other)->imageName(), other == tag ? normal + "_w" : normal);
            EXPECT_EQ(left->buttonForTag(other)->isOn(), other == tag);
        }
        // Tabs 1 to 6 hide the search field and the picture.
        EXPECT_EQ(main->topViewController()->searchField->isVisible(), type == 0);
        EXPECT_EQ(main->topViewController()->userImageButton->isVisible(), type == 0);
        // The shown entry again: the button again, no switch.
        QTest::mouseClick(b, Qt::LeftButton);
        drain();
        EXPECT_EQ(tabChanged.count, tag == 330 ? 0 : 1);
        EXPECT_EQ(b->imageName(), QLatin1String(images[type]) + QStringLiteral("_w"));
    }
    // A tag outside the seven leaves every entry off and the selection as it was.
    QAbstractButton *stray = left->uploadButton;
    left->leftButtonAction(stray);
    for (int tag = 330; tag <= 336; ++tag) EXPECT_FALSE(left->buttonForTag(tag)->isOn());
    EXPECT_EQ(session().selectedType(), 6u);
}

TEST(MainWindow, CtrlFGoesToTheSearchFieldWhereTheTabShowsOne) {
    MainFixture f;
    QVMainWindowController w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QVMainViewController *main = w.contentViewController();
    QLineEdit *search = main->topViewController()->searchField;
    // The tab, then whether Ctrl+F pressed in the tab's content reaches the search field.
    struct Case {
        int tag;
        bool focused;
    } cases[] = {{330, true}, {334, false}, {330, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        QTest::mouseClick(main->leftViewController()->buttonForTag(c.tag), Qt::LeftButton);
        drain();
        QWidget *content = main->tabViewController()->currentWidget();
        QWidget *inside = content;
        for (QWidget *child : content->findChildren<QWidget *>())
            if (child->isVisible() && child->focusPolicy() != Qt::NoFocus) inside = child;
        inside->setFocus();
        search->setText(QStringLiteral("old"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : inside, Qt::Key_F,
                        Qt::ControlModifier);
        EXPECT_EQ(search->hasFocus(), c.focused);
        if (c.focused) {
            EXPECT_EQ(search->selectedText(), "old");  // typing replaces the last search
        }
    }
}

TEST(MainWindow, AWindowMadeLaterShowsTheStoredTab) {
    MainFixture f;
    session().setSelectedType(3);
    QVMainWindowController w;
    EXPECT_EQ(w.contentViewController()->tabViewController()->selectedTabViewItemIndex(), 3);
    EXPECT_TRUE(w.contentViewController()->leftViewController()->transportFinishedBtn->isOn());
    EXPECT_EQ(w.contentViewController()->leftViewController()->transportFinishedBtn->imageName(),
              "leftpanel_done_w");
}

// The transfer list's database could not be read (not a database, emptied, cut to its first 1,000 bytes,
// a folder in its place: kept aside, a new one started): a sheet over the main window says so once, naming
// the kept file, whether the window was there before or comes after; the next start of the transfers says
// nothing.
TEST(MainWindow, AnUnreadableTransferListIsToldOnceInASheetNamingTheKeptFile) {
    enum Kind { Garbage, Empty, Cut, Folder };
    const struct {
        Kind kind;
        bool windowFirst;
    } cases[] = {{Garbage, true}, {Garbage, false}, {Empty, true}, {Cut, false}, {Folder, true}};
    for (const auto &[kind, windowFirst] : cases) {
        SCOPED_TRACE(kind);
        SCOPED_TRACE(windowFirst ? "the window first" : "the window after");
        MainFixture f;
        const QString code = QStringLiteral("unreadable-transfer-list-%1-%2").arg(kind).arg(windowFirst);
        const QString path = QVFileManager::getTaskDatabasePath(QVTaskDBMannager::databaseFileName(code));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QByteArray content;
        if (kind == Garbage) content = QByteArray("not a database ").repeated(300);
        if (kind == Cut) {
            {
                QVSqliteDatabase whole(path);
                ASSERT_TRUE(whole.open());
                ASSERT_TRUE(whole.executeUpdate("create table taskTable(serializationData blob)"));
                for (int i = 0; i < 20; ++i)
                    ASSERT_TRUE(
                        whole.executeUpdate("insert into taskTable values(?)", {QByteArray(500, 'q')}));
                whole.close();
            }
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            content = f.readAll().left(1000);
        }
        if (kind == Folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile lost(path);
            ASSERT_TRUE(lost.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(lost.write(content), content.size());
        }
        auto user = std::make_shared<QVUserInfo>();
        user->setAuthorizationCode(code);
        session().userInfo = user;
        std::unique_ptr<QVMainWindowController> w;
        const auto open = [&w] {
            w = std::make_unique<QVMainWindowController>();
            w->show();
        };
        const auto sheet = [&w] {
            return w->findChild<QMessageBox *>(QStringLiteral("main.queueKeptAside"));
        };
        if (windowFirst) open();
        f.transports.initTransportData();  // the real queue, on the shared task database
        ASSERT_TRUE(spinUntil([&] { return f.transports.isLoaded(); }));
        if (!windowFirst) {
            drain();
            open();
        }
        ASSERT_TRUE(spinUntil([&] { return sheet() && sheet()->isVisible(); }));
        const QStringList kept =
            QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"});
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(sheet()->text().startsWith(
            QStringLiteral("The transfer list could not be read, so a new one was started.")))
            << sheet()->text().toStdString();
        EXPECT_TRUE(sheet()->text().contains(kept[0])) << sheet()->text().toStdString();
        auto *ok = sheet()->findChild<QPushButton *>(QStringLiteral("main.queueKeptAside.ok"));
        ASSERT_NE(ok, nullptr);
        ok->click();
        ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));

        // The next start, on the new file: nothing to tell, also when the window shows again.
        f.transports.resetTransportData();
        f.transports.initTransportData();
        ASSERT_TRUE(spinUntil([&] { return f.transports.isLoaded(); }));
        w->hide();
        w->show();
        drain();
        EXPECT_EQ(sheet(), nullptr);
        f.transports.resetTransportData();
        w.reset();
        session().userInfo.reset();
    }
}

// The transfer list cannot be opened (its file's rights, a read-only folder): a sheet over the main window
// names the file and the reason, whether the notice came before the window or while it shows; once.
TEST(MainWindow, ATransferListThatCannotBeOpenedIsToldInASheetNamingTheFileAndWhy) {
    for (const bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "the window first" : "the window after");
        MainFixture f;
        std::unique_ptr<QVMainWindowController> w;
        const auto sheet = [&w] {
            return w->findChild<QMessageBox *>(QStringLiteral("main.queueCannotOpen"));
        };
        const QVTaskDBMannager::OpenFault fault{QStringLiteral("/home/me/.local/share/tasks/0a1b.db"),
                                                QStringLiteral("Permission denied")};
        if (windowFirst) {
            w = std::make_unique<QVMainWindowController>();
            w->show();
            drain();
        }
        QVOperateTransportManage::noteOpenFault(fault);
        if (!windowFirst) {
            w = std::make_unique<QVMainWindowController>();
            w->show();
        }
        ASSERT_TRUE(spinUntil([&] { return sheet() && sheet()->isVisible(); }));
        EXPECT_EQ(sheet()->text(),
                  QStringLiteral("The transfer list /home/me/.local/share/tasks/0a1b.db cannot be "
                                 "opened (Permission denied). New transfers cannot be added until "
                                 "it can."));
        auto *ok = sheet()->findChild<QPushButton *>(QStringLiteral("main.queueCannotOpen.ok"));
        ASSERT_NE(ok, nullptr);
        ok->click();
        ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
        w->hide();
        w->show();
        drain();
        EXPECT_EQ(sheet(), nullptr);  // told once
        w.reset();
    }
}

TEST(MainWindow, EveryImageNameOfTheTableResolves) {
    for (const QString &name : appkit::themedImageNames()) {
        EXPECT_FALSE(appkit::imageNamed(name).isNull()) << name.toStdString();
        EXPECT_FALSE(appkit::imageNamed(name + "_w").isNull()) << name.toStdString();
    }
}

// The pictures are the program's own: with no icon theme to be found (a desktop without Breeze, or without
// Qt's SVG support to draw it), every one still draws, at its size.
TEST(MainWindow, EveryImageDrawsWithoutAnIconTheme) {
    (void)appkit::imageNamed(QStringLiteral("Folder"));  // the program's own theme set up first
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    for (const QString &name : appkit::themedImageNames()) {
        const QImage img = appkit::imageNamed(name).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << name.toStdString();
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) drawn += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_GT(drawn, 0) << name.toStdString() << ": nothing drawn";
    }
    EXPECT_EQ(appkit::imageNamed(QStringLiteral("Folder")).deviceIndependentSize(), QSizeF(32, 32));
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
}

// A file-type picture (the unknown type's above all, drawn for every name without a known suffix) is seen
// on a light row: at least a tenth of what it draws is far enough from white (dark or strongly coloured).
TEST(MainWindow, FileTypePicturesStandOutOnALightRow) {
    for (const char *name : {"unknownfile", "file_unknown", "picture", "video", "PDF", "zip"}) {
        const QImage img =
            appkit::imageNamed(QString::fromLatin1(name)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << name;
        int drawn = 0, dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qAlpha(c) < 128) continue;
                ++drawn;
                // Some channel well below white: dark, or a strong colour.
                if (std::min({qRed(c), qGreen(c), qBlue(c)}) < 170) ++dark;
            }
        ASSERT_GT(drawn, 0) << name;
        EXPECT_GE(dark * 10, drawn) << name << ": " << dark << " dark of " << drawn;
    }
}

TEST(MainWindow, CountsPostedFromAWorkerThread) {
    MainFixture f;
    QVMainWindowController w;
    w.show();
    QVLeftViewController *left = w.contentViewController()->leftViewController();
    const struct {
        int uploads, downloads;
        const char *upText, *downText;
    } cases[] = {{0, 0, "", ""}, {99, 1, "99", "1"}, {100, 0, "99+", ""}, {0, 250, "", "99+"}};
    for (const auto &c : cases) {
        f.transports.uploads = QList<QVFileInfoPtr>(c.uploads, std::make_shared<QVFileInfo>());
        f.transports.downloads = QList<QVFileInfoPtr>(c.downloads, std::make_shared<QVFileInfo>());
        std::thread([] {
            plat::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kNotif_QVTransportCountChangeNotification));
        }).join();
        ASSERT_TRUE(spinUntil([&] {
            return left->uploadingTaskNunLab->text() == QLatin1String(c.upText) &&
                   left->downloadingTaskNunLab->text() == QLatin1String(c.downText);
        })) << c.uploads
            << " " << c.downloads;
        EXPECT_EQ(left->uploadingTaskNunLab->isVisible(), c.uploads > 0);
        EXPECT_EQ(left->downloadingTaskNunLab->isVisible(), c.downloads > 0);
    }
}

TEST(MainWindow, HiddenSpaceAnswerMovesTheEntries) {
    const struct {
        FakeAnswer answer;
        int hiddenOffset;  // below the share entry; 0: not shown
        int recycleOffset;
        bool openHideSpace;
    } cases[] = {{FakeAnswer().withData(qlonglong(1)), 36, 72, true},
                 {FakeAnswer().withData(qlonglong(0)), 0, 36, false},
                 {FakeAnswer().withCode(110001), -1, -1, false}};  // failed: as placed
    for (const auto &c : cases) {
        MainFixture f;
        f.fake.script("qvNasGetHideSpaceEnable", c.answer);
        QVMainWindowController w;
        QVLeftViewController *left = w.contentViewController()->leftViewController();
        const QRect placedHidden = left->hiddenSpaceBtn->geometry();
        const QRect placedRecycle = left->recycleBtn->geometry();
        w.show();
        drain();
        const QRect share = left->shareBtn->geometry();
        if (c.recycleOffset < 0) {
            EXPECT_EQ(left->hiddenSpaceBtn->geometry(), placedHidden);
            EXPECT_EQ(left->recycleBtn->geometry(), placedRecycle);
            EXPECT_FALSE(session().isOpenHideSpace);
            continue;
        }
        EXPECT_EQ(left->recycleBtn->geometry(), share.translated(0, c.recycleOffset));
        EXPECT_EQ(left->hiddenSpaceBtn->isVisible(), c.hiddenOffset > 0);
        if (c.hiddenOffset > 0) {
            EXPECT_EQ(left->hiddenSpaceBtn->geometry(), share.translated(0, c.hiddenOffset));
        }
        EXPECT_EQ(session().isOpenHideSpace, c.openHideSpace);
    }
}

TEST(MainWindow, VersionLabelByTheDeviceLineLength) {
    const QString title = QStringLiteral("Device version") + ": ";
    for (int length : {25, 26}) {
        MainFixture f;
        const QString version = QString(length - title.size(), QLatin1Char('9'));
        f.fake.script("qvNasGetDeviceVersion", FakeAnswer().withData(version));
        QVMainWindowController w;
        QVLeftViewController *left = w.contentViewController()->leftViewController();
        ASSERT_TRUE(spinUntil([&] { return left->appVersionLabel->text().contains(version); }));
        EXPECT_EQ(left->appVersionLabel->text().startsWith(QStringLiteral("  \n")), length == 25) << length;
        EXPECT_TRUE(left->appVersionLabel->text().endsWith("\n" + title + version));
    }
    MainFixture f;
    f.fake.script("qvNasGetDeviceVersion", FakeAnswer().withCode(110001));
    QVMainWindowController w;
    drain();
    EXPECT_FALSE(w.contentViewController()->leftViewController()->appVersionLabel->text().contains("\n"));
}

TEST(MainWindow, EachReachabilityChangeShowsItsText) {
    MainFixture f;
    plat::FakeScheduler clock;
    QVMainWindowController w;
    w.show();
    QVMainViewController *main = w.contentViewController();
    const QString back = QStringLiteral("The network is connected");
    const QString lost = QStringLiteral("The network is disconnected");
    using S = plat::NetworkMonitor::Status;
    const struct {
        S status;
        QString text;
    } steps[] = {{S::Disconnected, lost},
                 {S::Online, back},
                 {S::Local, back},
                 {S::Unknown, QString()},
                 {S::Online, back}};
    plat::NetworkMonitor &monitor = plat::NetworkMonitor::shared();
    if (monitor.status() == S::Disconnected) monitor.setStatusForTests(S::Unknown);
    const auto shown = [&] {
        QList<appkit::ProgressOverlay *> out;
        // The reachability messages only; the files list has overlays of its own.
        for (auto *o : main->findChildren<appkit::ProgressOverlay *>(Qt::FindDirectChildrenOnly))
            if (o->isVisible()) out << o;
        return out;
    };
    // The window's other messages first (the files list's own): one message at a time in a window.
    drain();
    appkit::MessageQueue *queue = appkit::MessageQueue::of(main);
    for (int i = 0; i < 10 && queue->current() != nullptr; ++i)
        clock.advance(appkit::MessageQueue::kNoticeMs);
    ASSERT_EQ(queue->current(), nullptr);
    for (const auto &s : steps) {
        monitor.setStatusForTests(s.status);
        const auto overlays = shown();
        ASSERT_EQ(overlays.size(), 1);
        EXPECT_EQ(overlays[0]->labelText(), s.text);
        clock.advance(QVMainViewController::kReachabilityMessageMs);  // the message goes by itself
        drain();
        EXPECT_TRUE(shown().isEmpty());
    }
    // Lost and back within a message's time: the newer state takes the older one's place, at once and for
    // its whole time.
    monitor.setStatusForTests(S::Disconnected);
    clock.advance(500);
    monitor.setStatusForTests(S::Online);
    drain();
    auto overlays = shown();
    ASSERT_EQ(overlays.size(), 1);
    EXPECT_EQ(overlays[0]->labelText(), back);
    EXPECT_TRUE(queue->waiting().isEmpty());
    clock.advance(QVMainViewController::kReachabilityMessageMs - 1);
    EXPECT_EQ(shown().size(), 1);
    clock.advance(1);
    drain();
    EXPECT_TRUE(shown().isEmpty());
    monitor.setStatusForTests(S::Unknown);
}

// ---- upload ----

// Chooses rows of the open panel by name and presses its accept button.
void chooseInPanel(QFileDialog *panel, const QString &dir, const QStringList &names) {
    panel->setDirectory(dir);
    auto *list = panel->findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) >= names.size(); }));
    for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
        const QModelIndex i = list->model()->index(r, 0, list->rootIndex());
        if (names.contains(i.data().toString()))
            list->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The accept button, as the user presses it.
    QPushButton *accept = nullptr;
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        if (b->text() == panel->labelText(QFileDialog::Accept)) accept = b;
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
}

TEST(MainWindow, UploadOpensThePickerHalfASecondLaterAndQueuesTheChosenFolder) {
    QTemporaryDir dir;
    QFile(dir.filePath("a.txt")).open(QIODevice::WriteOnly);
    {
        QFile b(dir.filePath("b.jpg"));
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("12345");
    }
    QDir(dir.path()).mkdir("photos");
    for (bool withBrowserFolder : {false, true}) {
        MainFixture f;
        plat::FakeScheduler clock;
        QVMainWindowController w;
        w.show();
        // The files tab's top bar sets the root at its start; a folder opened later replaces it.
        if (withBrowserFolder) session().currentPresentCtrlPathInfo = QVNasPathInfo::sharePath("/docs", 2);
        QVLeftViewController *left = w.contentViewController()->leftViewController();
        QTest::mouseClick(left->uploadButton, Qt::LeftButton);
        ASSERT_NE(left->openPanel(), nullptr);
        chooseInPanel(left->openPanel(), dir.path(), {"a.txt", "b.jpg", "photos"});
        drain();
        clock.advance(499);
        EXPECT_EQ(left->selectPathWindowCtrl(), nullptr);
        clock.advance(1);
        ASSERT_NE(left->selectPathWindowCtrl(), nullptr);
        QVSelectPathViewController *picker = left->selectPathWindowCtrl()->contentViewController();
        EXPECT_EQ(picker->operationType(), 0);
        EXPECT_EQ(picker->selectedInfoLabel->text(), withBrowserFolder ? "/docs" : "/");
        ASSERT_EQ(picker->operationFiles().size(), 3);
        QTest::mouseClick(picker->okButton, Qt::LeftButton);
        ASSERT_EQ(f.transports.added.size(), 1);
        EXPECT_EQ(f.transports.added[0].direction, static_cast<QVTransferDirection>(1));
        const auto files = f.transports.added[0].files;
        const auto target = f.transports.added[0].target;
        ASSERT_EQ(files.size(), 3);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->path, withBrowserFolder ? "/docs" : "/");
        EXPECT_EQ(target->userId, withBrowserFolder ? 2 : 5);
        QMap<QString, QVFileInfoPtr> byName;
        for (const auto &file : files) byName[file->name] = file;
        ASSERT_TRUE(byName.contains("photos") && byName.contains("b.jpg") && byName.contains("a.txt"));
        EXPECT_TRUE(byName["photos"]->isFolder);
        EXPECT_EQ(byName["photos"]->type, 6);
        EXPECT_EQ(byName["photos"]->size, 0u);
        EXPECT_EQ(byName["b.jpg"]->size, 5u);
        EXPECT_EQ(byName["b.jpg"]->path, QDir(dir.path()).absoluteFilePath("b.jpg"));
        EXPECT_GT(byName["b.jpg"]->date, 0u);
    }
}

// The upload panel: "Demo files/" typed and Return goes into that folder (nothing is chosen yet), and the
// next opening starts in the folder chosen from last.
TEST(MainWindow, TheUploadPanelEntersATypedFolderAndOpensWhereTheUserChoseLast) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Demo files/inner"));
    QFile(dir.filePath("Demo files/a.txt")).open(QIODevice::WriteOnly);
    const QString demo = QDir(dir.path()).absoluteFilePath("Demo files");
    plat::Defaults::standard()->remove(QLatin1String(QVLeftViewController::kUploadFolderKey));
    MainFixture f;
    plat::FakeScheduler clock;
    QVMainWindowController w;
    w.show();
    QVLeftViewController *left = w.contentViewController()->leftViewController();
    QTest::mouseClick(left->uploadButton, Qt::LeftButton);
    QPointer<QFileDialog> panel = left->openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());  // nothing chosen before
    panel->setDirectory(dir.path());
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, "Demo files/");
    QTest::keyClick(name, Qt::Key_Return);
    drain();
    ASSERT_TRUE(panel && panel->isVisible());  // not closed: nothing chosen
    EXPECT_EQ(panel->directory().absolutePath(), demo);
    EXPECT_EQ(name->text(), "");
    clock.advance(1000);
    EXPECT_EQ(left->selectPathWindowCtrl(), nullptr);  // nothing chosen
    chooseInPanel(panel, demo, {"a.txt"});
    drain();
    clock.advance(500);
    ASSERT_NE(left->selectPathWindowCtrl(), nullptr);
    ASSERT_EQ(left->selectPathWindowCtrl()->contentViewController()->operationFiles().size(), 1);
    QTest::mouseClick(left->selectPathWindowCtrl()->contentViewController()->cancelButton, Qt::LeftButton);
    // The next opening starts in "Demo files".
    QTest::mouseClick(left->uploadButton, Qt::LeftButton);
    ASSERT_NE(left->openPanel(), nullptr);
    EXPECT_EQ(left->openPanel()->directory().absolutePath(), demo);
    left->openPanel()->reject();
    drain();
    plat::Defaults::standard()->remove(QLatin1String(QVLeftViewController::kUploadFolderKey));
}

TEST(MainWindow, CancelledPanelOrPickerQueuesNothing) {
    QTemporaryDir dir;
    QFile(dir.filePath("a.txt")).open(QIODevice::WriteOnly);
    MainFixture f;
    plat::FakeScheduler clock;
    QVMainWindowController w;
    w.show();
    QVLeftViewController *left = w.contentViewController()->leftViewController();
    QTest::mouseClick(left->uploadButton, Qt::LeftButton);
    ASSERT_NE(left->openPanel(), nullptr);
    left->openPanel()->reject();
    drain();
    clock.advance(1000);
    EXPECT_EQ(left->selectPathWindowCtrl(), nullptr);

    QTest::mouseClick(left->uploadButton, Qt::LeftButton);
    chooseInPanel(left->openPanel(), dir.path(), {"a.txt"});
    drain();
    clock.advance(500);
    ASSERT_NE(left->selectPathWindowCtrl(), nullptr);
    QTest::mouseClick(left->selectPathWindowCtrl()->contentViewController()->cancelButton, Qt::LeftButton);
    EXPECT_TRUE(f.transports.added.isEmpty());
    // Closing the picker's window answers nothing more and tells that it closed.
    PostCounter closed(kNotif_com_qvNas_selectWindowClose);
    left->selectPathWindowCtrl()->show();
    left->selectPathWindowCtrl()->close();
    EXPECT_EQ(closed.count, 0);
    drain();
    EXPECT_EQ(closed.count, 1);
    EXPECT_TRUE(f.transports.added.isEmpty());
}

// The window switch of a running program, recording what it is asked to show.
struct RecordingSwitch final : QVWindowSwitch {
    QList<uint64_t> shown;
    void setShowWindowType(uint64_t type) override { shown << type; }
};

// The device not connected: the bar over the window says so and when the session tries again; Try now
// tries at once; Device list leaves the device (the transfers stop, no try waits any more) and asks for the
// device list.
TEST(MainWindow, TheNoticeSaysTheDeviceIsNotConnectedAndWhenItTriesAgain) {
    MainFixture f;
    plat::FakeScheduler clock;
    RecordingSwitch windows;
    QVMainWindowController w;
    w.resize(1100, 700);
    w.show();
    QVReconnectNotice *notice = w.contentViewController()->reconnectNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    session().setReconnectRetries(true);
    const auto at = [&](int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(clock.nowMs() + ms).toString(QStringLiteral("HH:mm:ss"));
    };
    // The connection dropped, and its reconnect fails.
    f.fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    f.fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    QVSessionSequence::qvNasReconnectDevice();
    ASSERT_TRUE(spinUntil([&] { return session().isReconnectTryWaiting(); }));
    drain();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->label()->text(),
              QStringLiteral("The device is not connected. Trying again at %1.").arg(at(2000)));
    EXPECT_EQ(notice->tryNowButton()->text(), QStringLiteral("Try now"));
    EXPECT_EQ(notice->deviceListButton()->text(), QStringLiteral("Device list"));
    // Try now: at once, the clock unmoved; it fails, and the next pause is longer.
    QTest::mouseClick(notice->tryNowButton(), Qt::LeftButton);
    EXPECT_EQ(notice->label()->text(), QStringLiteral("The device is not connected. Trying to connect…"));
    // Usable during a try too: a fresh try takes its place.
    EXPECT_TRUE(notice->tryNowButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return f.fake.callCount("qvNasConnect") == 2; }));
    ASSERT_TRUE(spinUntil([&] { return session().isReconnectTryWaiting(); }));
    drain();
    EXPECT_EQ(notice->label()->text(),
              QStringLiteral("The device is not connected. Trying again at %1.").arg(at(3000)));
    EXPECT_TRUE(notice->tryNowButton()->isEnabled());
    // Device list: no try left, the transfers stopped, the device list asked for.
    QTest::mouseClick(notice->deviceListButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !windows.shown.isEmpty(); }));
    EXPECT_EQ(windows.shown, QList<uint64_t>{QVShowWindowTypeDeviceChoice});
    EXPECT_TRUE(f.transports.calls.contains(QStringLiteral("quitTransportLifeCycle")));
    EXPECT_FALSE(session().isReconnectTryWaiting());
    EXPECT_FALSE(session().reconnectRetries());
    drain();
    EXPECT_FALSE(notice->isVisible());
    clock.advance(600'000);
    drain();
    EXPECT_EQ(f.fake.callCount("qvNasConnect"), 2);
}

// The service refused to renew the access token: the bar says that the sign-in has expired, offers to sign
// in again in place of Try now (no try comes), and Sign in again opens the login window, signed out.
TEST(MainWindow, TheNoticeSaysWhenTheSignInHasExpiredAndSignsInAgain) {
    MainFixture f;
    plat::FakeScheduler clock;
    RecordingSwitch windows;
    QVMainWindowController w;
    w.resize(1100, 700);
    w.show();
    QVReconnectNotice *notice = w.contentViewController()->reconnectNotice();
    session().setReconnectRetries(true);
    session().userInfo = std::make_shared<QVUserInfo>();
    session().userInfo->setRefreshToken(QStringLiteral("rt-held"));
    f.fake.scriptConnect({FakeConnectOutcome::Error, 4, {}, 0, 210005});
    f.fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().withCode(210006));
    QVSessionSequence::qvNasReconnectDevice();
    ASSERT_TRUE(spinUntil([&] { return session().reconnectState().signInExpired; }));
    drain();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->label()->text(),
              QStringLiteral("Your sign-in has expired. Sign in again to reach your devices."));
    EXPECT_FALSE(notice->tryNowButton()->isVisible());
    ASSERT_TRUE(notice->signInButton()->isVisible());
    EXPECT_EQ(notice->signInButton()->text(), QStringLiteral("Sign in again"));
    EXPECT_FALSE(session().isReconnectTryWaiting());
    QTest::mouseClick(notice->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !windows.shown.isEmpty(); }));
    EXPECT_EQ(windows.shown, QList<uint64_t>{QVShowWindowTypeLogin});
    EXPECT_FALSE(session().signInExpired());
    EXPECT_EQ(f.fake.callCount("qvNasConnect"), 1);
}

}  // namespace

// The device still answers discovery but its command port refuses: the connection stands (nothing drops,
// no reconnect runs) and each request ends on the road (115000: its connect refused), here the files list's
// own page. The bar says at the first such end that the device cannot be reached, with Device list and no
// Try now (no try of the session waits); the first answer takes it away. One request a try: nothing is
// sent to find out.
TEST(MainWindow, TheBarSaysTheDeviceCannotBeReachedWhileItsCommandPortRefusesAndGoesAtTheFirstAnswer) {
    MainFixture f;
    const char *page = "qvNasGetFileListWithStartIndex";
    f.fake.setDefaultAnswer(page, FakeAnswer().withCode(kQVLinkFailedCode));
    session().setReconnectRetries(true);
    QVMainWindowController w;
    w.resize(1100, 700);
    w.show();
    QVReconnectNotice *notice = w.contentViewController()->reconnectNotice();
    auto *files =
        qobject_cast<QVTopFilesViewController *>(w.contentViewController()->tabViewController()->widget(0));
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] { return f.fake.callCount(page) >= 1 && !files->rootList()->listing().isRequesting(); }));
    drain();
    EXPECT_EQ(f.fake.callCount(page), 1);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(
        notice->label()->text(),
        QStringLiteral("The device cannot be reached: it takes no requests. Transfers go on by themselves as "
                       "soon as it answers."));
    EXPECT_FALSE(notice->tryNowButton()->isVisible());
    EXPECT_FALSE(notice->signInButton()->isVisible());
    EXPECT_TRUE(notice->deviceListButton()->isVisible());
    EXPECT_EQ(f.fake.callCount("qvNasConnect"), 0);
    // A second refusal changes nothing; the port open again, the next page's answer takes the bar away.
    files->rootList()->loadData(true);
    ASSERT_TRUE(spinUntil(
        [&] { return f.fake.callCount(page) == 2 && !files->rootList()->listing().isRequesting(); }));
    drain();
    EXPECT_TRUE(notice->isVisible());
    auto listing = std::make_shared<QVNasFileListInfo>();
    f.fake.setDefaultAnswer(page, FakeAnswer().withData(QVariant::fromValue(listing)));
    files->rootList()->loadData(true);
    ASSERT_TRUE(spinUntil(
        [&] { return f.fake.callCount(page) == 3 && !files->rootList()->listing().isRequesting(); }));
    drain();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(session().reconnectState().notConnected);
    EXPECT_EQ(f.fake.callCount(page), 3);
}

// Under a window manager (openbox): the upload panel and the picker of the upload's target folder name the
// main window as theirs and stay over it after a click on it; the panel keeps the click while it asks, the
// picker lets it through, and Escape gives the window back.
TEST(UnderWindowManager, TheUploadPanelAndPickerStayOverTheMainWindow) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    QFile(dir.filePath("a.txt")).open(QIODevice::WriteOnly);
    struct Case {
        const char *name;
        std::function<QWidget *(QVLeftViewController *)> open;
        bool blocks;
    };
    const Case cases[] = {
        {"upload-panel",
         [](QVLeftViewController *left) -> QWidget * {
             left->uploadButtonAction();
             return left->openPanel();
         },
         true},
        {"upload-target-picker",
         [&dir](QVLeftViewController *left) -> QWidget * {
             left->startSelectUploadTargetPath({dir.filePath("a.txt")});
             return left->selectPathWindowCtrl();
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainFixture f;
        QVMainWindowController w;
        w.resize(1000, 700);
        w.show();
        QVLeftViewController *left = w.contentViewController()->leftViewController();
        apptest::expectTiedToItsWindow(
            left, [&] { return c.open(left); }, c.blocks, QString::fromLatin1(c.name));
    }
}
