// The hidden-space browser driven like a user: pages with later folders before earlier files, the menu
// table, delete leaving every list, the rename table with its refusals, downloads of files only.
#include "hiddenspace/QVHiddenSpaceDetailVC.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/PlainWidgets.h"
#include "appkit/ProgressOverlay.h"
#include "files/QVFileActions.h"
#include "files/QVFilesViewController.h"
#include "jobs/QVJob.h"
#include "operations/QVSubtitleSource.h"
#include "platform/Locale.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeThumbnailLibrary.h"
#include "testing/LayoutSettles.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"
#include "views/QVTableView.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

constexpr const char kList[] = "qvNasGetHideSpaceFileListByStartIndex";
constexpr const char kRename[] = "qvNasRenameFileWithFromPathInfo";

// Entries first..first+n-1 of a folder of `total`; every fourth a folder; each listed in `bucket`.
FakeAnswer page(int first, int n, int total, int64_t bucket = 1001) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i % 4 == 0;
        e->name = e->isFolder ? QStringLiteral("dir%1").arg(i) : QStringLiteral("pic%1.jpg").arg(i);
        e->path = QStringLiteral("/box/") + e->name;
        e->userId = bucket;
        p->fileList.append(e);
    }
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

class HiddenBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        // Past its scripted pages the device lists what the browser shows: an operation that ended (the
        // list asks its rows again then) left the device as it left the list.
        fake.setResponder([this](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != QLatin1String(kList) || !vc) return false;
            const auto where = args.value(2).value<QVNasPathInfoPtr>();
            if (!where || where->operatePath != vc->globalFileInfo()->path) return false;
            auto p = std::make_shared<QVNasFileListInfo>();
            for (int r = 0; r < vc->model()->entryCount(); ++r)
                p->fileList.append(std::make_shared<QVNasFileInfo>(
                    static_cast<const QVNasFileInfo &>(*vc->model()->entry(r))));
            p->count = p->totalCount = int32_t(p->fileList.size());
            out = FakeAnswer().withData(QVariant::fromValue(p));
            return true;
        });
    }
    void TearDown() override {
        vc.reset();
        QVHiddenSpaceDetailVC::setNameAsker({});
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    void open(const QList<FakeAnswer> &pages) {
        for (const auto &p : pages) fake.script(kList, p);
        auto folder = std::make_shared<QVFileInfo>();
        folder->path = QStringLiteral("/box");
        folder->userId = 1001;
        folder->isFolder = true;
        vc = std::make_unique<QVHiddenSpaceDetailVC>(folder);
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
        drain();
    }
    void confirmDelete() {
        auto *box = vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QStringLiteral("OK")) QTest::mouseClick(b, Qt::LeftButton);
        drain();
    }
    FakeFramework fake;
    plat::FakeScheduler clock;
    std::unique_ptr<QVHiddenSpaceDetailVC> vc;
};

}  // namespace

TEST_F(HiddenBrowser, LaterPagesFoldersGoBeforeFilesAlreadyShownAndExactly500Ends) {
    open({page(0, 500, 1000), page(500, 500, 1000)});
    const int firstFolders = vc->listing().folderCount();
    QScrollBar *bar = vc->tableView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
    clock.advance(QVHiddenSpaceDetailVC::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 1000; }));
    EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 500);
    EXPECT_GT(vc->listing().folderCount(), firstFolders);
    bool filesBegun = false;
    for (int r = 0; r < vc->model()->entryCount(); ++r) {
        const bool folder = vc->model()->entry(r)->isFolder;
        EXPECT_FALSE(filesBegun && folder) << r;
        filesBegun = filesBegun || !folder;
    }
    EXPECT_TRUE(vc->listing().isLastPage());  // start + count reached the total: no empty page asked for
}

// A device answers at most 500 entries a request: a refresh of the hidden space's 1,200 entries shown asks
// them again as three pages one after the other and keeps the selection.
TEST_F(HiddenBrowser, ARefreshOfTwelveHundredShownEntriesAsksThreePagesAndKeepsTheSelection) {
    constexpr int kTotal = 1200;
    fake.setResponder([](const QString &method, const QVariantList &args, FakeAnswer &out) {
        if (method != QLatin1String(kList)) return false;
        const int start = args.value(0).toInt();
        const int n = std::clamp(std::min(args.value(1).toInt(), 500), 0, std::max(kTotal - start, 0));
        out = page(start, n, kTotal, 5);  // listed with another bucket: the rows take the space's
        return true;
    });
    open({});
    while (!vc->listing().isLastPage()) {
        vc->refreshViewDidLoading(nullptr);
        clock.advance(QVHiddenSpaceDetailVC::kLoadMoreDelayMs);
        ASSERT_TRUE(spinUntil([&] { return !vc->listState()->isRunning(); }));
    }
    ASSERT_EQ(vc->model()->entryCount(), kTotal);
    QStringList before;
    for (int r = 0; r < kTotal; ++r) before << vc->model()->entry(r)->path;
    for (int r : {2, 1100})
        vc->tableView()->selectionModel()->select(
            QItemSelection(vc->model()->index(r, 0), vc->model()->index(r, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    fake.clearCalls();

    vc->refreshList();
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kList) == 3 && !vc->listState()->isRunning(); }));
    drain();
    QList<int> starts;
    for (const FakeCall &call : fake.calls())
        if (call.method == QLatin1String(kList)) {
            starts << call.args.value(0).toInt();
            EXPECT_EQ(call.args.value(1).toInt(), 500);
        }
    EXPECT_EQ(starts, (QList<int>{0, 500, 1000}));
    ASSERT_EQ(vc->model()->entryCount(), kTotal);
    QStringList after;
    for (int r = 0; r < kTotal; ++r) {
        after << vc->model()->entry(r)->path;
        EXPECT_EQ(vc->model()->entry(r)->userId, 1001);
    }
    EXPECT_EQ(after, before);
    QStringList selected;
    for (const QModelIndex &i : vc->tableView()->selectionModel()->selectedRows())
        selected << vc->model()->entry(i.row())->path;
    selected.sort();
    QStringList expected{before[2], before[1100]};
    expected.sort();
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(vc->listState()->state(), QVListState::State::Filled);
}

TEST_F(HiddenBrowser, EmptyAndFailedPages) {
    open({page(0, 0, 0)});
    EXPECT_TRUE(vc->isShowingEmptyPicture());
    EXPECT_EQ(vc->model()->rowCount(), 0);
    fake.script(kList, FakeAnswer().withCode(110001));
    vc->loadFileListWithStartIndex(0);
    ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
    EXPECT_EQ(vc->model()->rowCount(), 0);
}

TEST_F(HiddenBrowser, MenuTable) {
    open({page(0, 10, 10)});
    struct Case {
        int clicked;
        QList<int> marked;
        bool download, rename;
    };
    const Case cases[] = {{0, {}, true, true},
                          {10, {}, false, false},
                          {2, {2, 3}, true, false},
                          {5, {2, 3}, true, true},
                          {-1, {}, false, false}};
    for (const Case &c : cases) {
        vc->tableView()->clearSelection();
        for (int r : c.marked)
            vc->tableView()->selectionModel()->select(
                vc->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QMenu *m = vc->menuForRow(c.clicked);
        ASSERT_EQ(m->actions().size(), 5);
        for (int item = 0; item < 4; ++item)  // download, move out, move within, delete
            EXPECT_EQ(m->actions().value(item)->isVisible(), c.download) << c.clicked << " item " << item;
        EXPECT_EQ(m->actions().value(4)->isVisible(), c.rename) << c.clicked;
    }
}

TEST_F(HiddenBrowser, DeleteLeavesEveryListAndAFailureKeepsThem) {
    FakeDeleteOperations deletes;
    open({page(0, 10, 10)});
    const QString gone = vc->model()->entry(5)->path;
    vc->menuDeleteItemAction(5);
    // Nothing the device tells of the hidden space promises a recycle bin: the question claims none.
    auto *box = vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete the selected items?");
    // It names what it deletes.
    EXPECT_EQ(box->informativeText(), "“" + vc->model()->entry(5)->name +
                                          "”\n\nThey are deleted from the hidden space on the device.");
    EXPECT_FALSE(box->informativeText().contains("recycle"));
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 9; }));
    ASSERT_EQ(deletes.operations.size(), 1);
    for (int r = 0; r < vc->model()->entryCount(); ++r) EXPECT_NE(vc->model()->entry(r)->path, gone);
    EXPECT_EQ(vc->lastNotice(), QStringLiteral("Deleted"));
    deletes.finalStatus = 3;
    vc->menuDeleteItemAction(1);
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return vc->lastNotice() == QStringLiteral("Delete failed"); }));
    EXPECT_EQ(vc->model()->entryCount(), 9);
}

// The rename question, a small window whose title is the question, is wide enough for its whole title in
// the title bar, in the longest of the languages (Japanese).
TEST_F(HiddenBrowser, TheRenameQuestionKeepsItsTitleWhole) {
    plat::Locale::setPreferredLanguages({"ja-JP"});
    QVPrivateTools::resetLanguageForTests();
    open({page(0, 10, 10)});
    vc->menuRenameItemAction(3);
    QInputDialog *ask = vc->renameQuestion();
    ASSERT_NE(ask, nullptr);
    drain();
    EXPECT_EQ(ask->windowTitle(), QString::fromUtf8("名前を変更"));
    EXPECT_GE(ask->width(), appkit::titleBarWidth(ask));
    ask->reject();
    drain();
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST_F(HiddenBrowser, RenameRefusalsAreNotSentAndAnswersShowTheirText) {
    open({page(0, 10, 10)});
    // The device lists what a successful rename made (the list asks again once a rename has ended).
    fake.setResponder([&](const QString &method, const QVariantList &, FakeAnswer &out) {
        if (method != QLatin1String(kList)) return false;
        out = page(0, 10, 10);
        const FakeCall rename = fake.lastCall(kRename);
        if (fake.callCount(kRename) > 0 && vc && vc->lastNotice() == QStringLiteral("Renamed"))
            for (const auto &e : out.responseData.value<QVNasFileListInfoPtr>()->fileList)
                if (e->path == QStringLiteral("/box/pic1.jpg")) {
                    e->path = rename.args.value(1).value<QVNasPathInfoPtr>()->operatePath;
                    e->name = e->path.section(QLatin1Char('/'), -1);
                }
        return true;
    });
    struct Case {
        QString typed;
        int64_t answer;  // -1: nothing is sent
        const char *text;
        QString path;  // the entry's path afterwards
    };
    const Case cases[] = {
        {"", -1, "Please enter a name", "/box/pic1.jpg"},
        {"a/b", -1, "A name cannot contain /", "/box/pic1.jpg"},
        {"a:b", -1, "The name cannot contain special characters", "/box/pic1.jpg"},
        {"..", -1, "The name cannot contain special characters", "/box/pic1.jpg"},
        {"taken", 110218, "That name is already taken", "/box/pic1.jpg"},
        {"taken", 110206, "That name is already taken", "/box/pic1.jpg"},  // another device's word for it
        {"refused", 110205, "Rename failed", "/box/pic1.jpg"},
        {"fresh", 0, "Renamed", "/box/fresh.jpg"},
    };
    for (const Case &c : cases) {
        fake.clearCalls();
        if (c.answer >= 0) fake.script(kRename, FakeAnswer().withCode(c.answer));
        QString offered;
        QVHiddenSpaceDetailVC::setNameAsker([&](const QString &current) -> std::optional<QString> {
            offered = current;
            return c.typed;
        });
        vc->menuRenameItemAction(3);  // rows: dir0, dir4, dir8, then pic1.jpg
        ASSERT_TRUE(spinUntil([&] { return !vc->isRenaming(); }));
        drain();
        EXPECT_EQ(offered, QStringLiteral("pic1"));
        EXPECT_EQ(fake.callCount(kRename), c.answer >= 0 ? 1 : 0) << c.typed.toStdString();
        EXPECT_EQ(vc->lastNotice(), QString::fromUtf8(c.text)) << c.typed.toStdString();
        EXPECT_EQ(vc->model()->entry(3)->path, c.path);
    }
    const FakeCall call = fake.lastCall(kRename);
    EXPECT_EQ(call.args.value(1).value<QVNasPathInfoPtr>()->operatePath, QStringLiteral("/box/fresh.jpg"));
    EXPECT_EQ(call.args.value(1).value<QVNasPathInfoPtr>()->operateBucketId, 1001);
}

TEST_F(HiddenBrowser, DownloadQueuesFilesAndRefusesFoldersWithAMessage) {
    FakeTransportManage transfers;
    open({page(0, 10, 10)});
    vc->startMenuDownloadTask({0, 3, 4}, QStringLiteral("/tmp/dl"));  // dir0, pic1.jpg, pic2.jpg
    ASSERT_EQ(transfers.added.size(), 1);
    const auto files = transfers.added[0].files;
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0]->name, QStringLiteral("pic1.jpg"));
    EXPECT_EQ(transfers.added[0].direction, static_cast<QVTransferDirection>(2));
    EXPECT_EQ(
        vc->lastNotice(),
        QStringLiteral("Folders of the hidden space cannot be downloaded; download their files instead"));
    // A folder alone: refused, nothing queued (never an empty task).
    vc->startMenuDownloadTask({0}, QStringLiteral("/tmp/dl"));
    EXPECT_EQ(transfers.added.size(), 1);
    // With no folder remembered, the download-folder window asks, as in the file list; its download button
    // queues into the folder it shows.
    QVAccessData::saveIsRememberDownloadPath(false);
    vc->menuDownloadItemAction(4);  // pic2.jpg
    ASSERT_NE(vc->setWindowController(), nullptr);
    // Tied to the hidden space's window, as the file list's question is.
    EXPECT_EQ(vc->setWindowController()->parentWidget(), vc->window());
    EXPECT_EQ(vc->setWindowController()->windowModality(), Qt::WindowModal);
    QVSetViewController *window = vc->setWindowController()->contentViewController();
    QTest::mouseClick(window->downloadButton, Qt::LeftButton);
    ASSERT_EQ(transfers.added.size(), 2);
    const auto second = transfers.added[1].files;
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0]->name, QStringLiteral("pic2.jpg"));
    EXPECT_EQ(transfers.added[1].target->path, window->defaultPath());
}

// The two moves through the picker, one row per way of starting them: what the picker shows is what
// moves, to where the direction says; the moved entries leave the list, a failure keeps them.
TEST_F(HiddenBrowser, MovesGoWhereTheirTitleSaysWithThePickersEntries) {
    constexpr int64_t kPrivate = 7, kHidden = 1001;
    QVSingletonData::sharedManager().privateUserId = kPrivate;
    auto hidden = std::make_shared<QVFileInfo>();
    hidden->path = QStringLiteral("/");
    hidden->userId = kHidden;
    hidden->isFolder = true;
    QVSingletonData::sharedManager().qvHiddenSpaceInfo = hidden;
    struct Case {
        const char *name;
        bool out;
        int clicked;  // -1: the lock screen's tool bar
        QList<int> marked;
        int64_t moveAnswer;
        QStringList moved;  // the picker's entries, moved in this order
        int64_t pickerType, bucket;
        const char *text;
    };
    // Rows: dir0, dir4, dir8, then pic1.jpg pic2.jpg pic3.jpg pic5.jpg ...
    const Case cases[] = {
        {"out, clicked row unmarked", true, 5, {3, 4}, 0, {"pic3.jpg"}, 2, kPrivate, "Done"},
        {"out, clicked row marked", true, 3, {3, 4}, 0, {"pic1.jpg", "pic2.jpg"}, 2, kPrivate, "Done"},
        {"within, tool bar", false, -1, {1, 6}, 0, {"dir4", "pic5.jpg"}, 3, kHidden, "Done"},
        {"within, refused", false, 3, {}, 110001, {"pic1.jpg"}, 3, kHidden, "“pic1.jpg” could not be moved."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open({page(0, 10, 10)});
        fake.setDefaultAnswer(kList, page(0, 0, 0));  // the picker's folders: empty, so no name clashes
        fake.setDefaultAnswer("qvNasGetFileListWithStartIndex", page(0, 0, 0));
        fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
        fake.setDefaultAnswer("qvNasMoveToWithFromInfo", FakeAnswer().withCode(c.moveAnswer));
        for (int r : c.marked)
            vc->tableView()->selectionModel()->select(
                vc->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (c.out)
            vc->menuMoveOutItemAction(c.clicked);
        else
            vc->menuMoveWithinItemAction(c.clicked);
        ASSERT_NE(vc->selectPathWindowCtrl(), nullptr);
        QVSelectPathViewController *picker = vc->selectPathWindowCtrl()->contentViewController();
        EXPECT_EQ(picker->operationType(), c.pickerType);
        QStringList shown;
        for (const auto &e : picker->operationFiles()) shown << e->name;
        EXPECT_EQ(shown, c.moved);
        ASSERT_TRUE(picker->selectedPathInfo());
        EXPECT_EQ(picker->selectedPathInfo()->operatePath, QStringLiteral("/"));
        EXPECT_EQ(picker->selectedPathInfo()->operateBucketId, c.bucket);
        fake.clearCalls();
        QTest::mouseClick(picker->okButton, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return vc->currentMove() && vc->currentMove()->hasEnded(); }));
        drain();
        EXPECT_EQ(vc->selectPathWindowCtrl(), nullptr);
        EXPECT_EQ(vc->heldProgressHUD(), nullptr);
        if (c.moveAnswer == 0) {
            EXPECT_EQ(vc->lastNotice(), QString::fromUtf8(c.text));
        } else {  // the refused item by name, in the report
            EXPECT_TRUE(vc->lastNotice().endsWith(QString::fromUtf8(c.text)))
                << vc->lastNotice().toStdString();
        }
        QStringList targets;
        for (const FakeCall &call : fake.calls()) {
            if (call.method != QStringLiteral("qvNasMoveToWithFromInfo")) continue;
            const auto from = call.args.value(0).value<QVNasPathInfoPtr>();
            const auto to = call.args.value(1).value<QVNasPathInfoPtr>();
            ASSERT_TRUE(from && to);
            EXPECT_EQ(from->operateBucketId, 1001);
            EXPECT_EQ(to->operateBucketId, c.bucket);
            EXPECT_EQ(to->operatePath, QStringLiteral("/"));
            targets << from->operatePath;
        }
        QStringList expected;
        for (const QString &n : c.moved) expected << QStringLiteral("/box/") + n;
        targets.sort();
        EXPECT_EQ(targets, expected);
        QStringList left;
        for (int r = 0; r < vc->model()->entryCount(); ++r) left << vc->model()->entry(r)->name;
        for (const QString &n : c.moved) EXPECT_EQ(left.contains(n), c.moveAnswer != 0) << n.toStdString();
        EXPECT_EQ(left.size(), 10 - (c.moveAnswer == 0 ? c.moved.size() : 0));
        EXPECT_TRUE(vc->selectedRows().isEmpty() || c.moveAnswer != 0);
        vc.reset();
        fake.clearCalls();
    }
}

TEST_F(HiddenBrowser, ACancelledPickerMovesNothing) {
    QVSingletonData::sharedManager().privateUserId = 7;
    open({page(0, 10, 10)});
    vc->menuMoveOutItemAction(3);
    ASSERT_NE(vc->selectPathWindowCtrl(), nullptr);
    QTest::mouseClick(vc->selectPathWindowCtrl()->contentViewController()->cancelButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(vc->selectPathWindowCtrl(), nullptr);
    EXPECT_EQ(vc->currentMove(), nullptr);
    EXPECT_EQ(fake.callCount("qvNasMoveToWithFromInfo"), 0);
    EXPECT_EQ(vc->model()->entryCount(), 10);
    // Locked meanwhile: moving within has no space to go to, and opens nothing.
    vc->menuMoveWithinItemAction(3);
    EXPECT_EQ(vc->selectPathWindowCtrl(), nullptr);
}

namespace {
QPoint cellCentre(QVHiddenSpaceDetailVC &vc, int row) {
    return vc.tableView()->visualRect(vc.model()->index(row, QVFileListModel::NameColumn)).center();
}
void pointerTo(QVHiddenSpaceDetailVC &vc, int row) {
    QMouseEvent move(QEvent::MouseMove, cellCentre(vc, row),
                     vc.tableView()->viewport()->mapToGlobal(cellCentre(vc, row)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vc.tableView()->viewport(), &move);
}
void clickButton(QVHiddenSpaceDetailVC &vc, int row, int operation) {
    const QRect cell = vc.tableView()->visualRect(vc.model()->index(row, QVFileListModel::NameColumn));
    QTest::mouseClick(vc.tableView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QVHiddenSpaceCell::buttonRect(cell, operation).center());
    drain();
}
}  // namespace

// The name cell's buttons: shown only on the row under the pointer while its box is unmarked, each acting
// on its own row alone.
TEST_F(HiddenBrowser, HoverButtonsActOnTheirRowAloneAndNotOnAMarkedRow) {
    QVSingletonData::sharedManager().privateUserId = 7;
    open({page(0, 10, 10)});
    QVHiddenSpaceCell *cell = vc->nameCell();
    pointerTo(*vc, 4);
    EXPECT_EQ(cell->hoverRow(), 4);
    EXPECT_TRUE(cell->showsButtons(*vc->model()->entry(4), 4));
    EXPECT_FALSE(cell->showsButtons(*vc->model()->entry(5), 5));
    // Each button names its action.
    {
        const QRect cellRect =
            vc->tableView()->visualRect(vc->model()->index(4, QVFileListModel::NameColumn));
        const QPoint at = QVHiddenSpaceCell::buttonRect(cellRect, 2).center();
        QHelpEvent help(QEvent::ToolTip, at, vc->tableView()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(vc->tableView()->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), QStringLiteral("Move out to…"));
        QToolTip::hideText();
    }
    // Move out (2): the picker for row 4 alone, although rows 6 and 7 are marked.
    for (int r : {6, 7})
        vc->tableView()->selectionModel()->select(vc->model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pointerTo(*vc, 4);
    clickButton(*vc, 4, 2);
    ASSERT_NE(vc->selectPathWindowCtrl(), nullptr);
    const auto shown = vc->selectPathWindowCtrl()->contentViewController()->operationFiles();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->name, vc->model()->entry(4)->name);
    EXPECT_EQ(vc->selectPathWindowCtrl()->contentViewController()->operationType(), 2);
    EXPECT_EQ(vc->selectedRows(), (QList<int>{6, 7}));  // the click changed no marks
    // Delete (3): the confirmation, then only row 4 goes.
    FakeDeleteOperations deletes;
    const QString gone = vc->model()->entry(4)->path;
    clickButton(*vc, 4, 3);
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 9; }));
    ASSERT_EQ(deletes.operations.size(), 1);
    EXPECT_EQ(deletes.operations[0]->files.size() + deletes.operations[0]->folders.size(), 1);
    for (int r = 0; r < vc->model()->entryCount(); ++r) EXPECT_NE(vc->model()->entry(r)->path, gone);
    // A marked row shows no buttons, and a click where they would be does not act.
    EXPECT_TRUE(vc->selectedRows().isEmpty());  // the delete cleared the marks
    vc->tableView()->selectionModel()->select(vc->model()->index(6, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm")), nullptr);
    pointerTo(*vc, 6);
    EXPECT_FALSE(cell->showsButtons(*vc->model()->entry(6), 6));
    clickButton(*vc, 6, 3);
    EXPECT_EQ(vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm")), nullptr);
    // Unknown operations and rows outside the list do nothing.
    vc->fileCellHiddenSpaceOperationMenuType(9, 2);
    vc->fileCellHiddenSpaceOperationMenuType(3, 99);
    EXPECT_EQ(vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm")), nullptr);
    // The check box marks its row.
    const QRect box = QVHiddenSpaceCell::checkBoxRect(
        vc->tableView()->visualRect(vc->model()->index(2, QVFileListModel::NameColumn)));
    QTest::mouseClick(vc->tableView()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_TRUE(vc->selectedRows().contains(2));
    EXPECT_TRUE(vc->model()->entry(2)->isSelected);
}

// Thumbnails of the hidden space are asked for in its own cache partition and never land in the shared
// one; locking empties the partition and the decoded ones in memory.
TEST_F(HiddenBrowser, ThumbnailsUseTheHiddenPartitionWhichLockingEmpties) {
    FakeThumbnailLibrary library;
    QVNasImageDownLibrary::setShareImageDownloadLibrary(&library);
    QVHiddenSpaceCell::purgeThumbnails();
    open({page(0, 10, 20)});
    vc->requestVisibleThumbnails();
    const auto asked = library.requests();
    ASSERT_FALSE(asked.isEmpty());
    for (const auto &q : asked) EXPECT_EQ(q->partition, QVImageCacheHiddenSpace);
    const int askedBefore = int(asked.size());
    vc->requestVisibleThumbnails();  // each once
    EXPECT_EQ(int(library.requests().size()), askedBefore);
    // A page asked for drops the running ones without an answer: they are asked again when next in view.
    fake.script(kList, page(10, 10, 20));
    vc->loadFileListWithStartIndex(10);
    ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
    EXPECT_EQ(library.running(), 0);
    vc->requestVisibleThumbnails();
    QSet<QString> again;
    for (const auto &q : library.requests().mid(askedBefore)) again.insert(q->cacheName);
    for (const auto &q : asked) EXPECT_TRUE(again.contains(q->cacheName)) << q->cacheName.toStdString();
    library.finishRunning(library.running(), true);
    QVFileInfoPtr pic;
    for (int r = 0; r < vc->model()->entryCount() && !pic; ++r)
        if (vc->model()->entry(r)->cacheName() == asked[0]->cacheName) pic = vc->model()->entry(r);
    ASSERT_TRUE(pic);
    EXPECT_TRUE(QFile::exists(QVHiddenSpaceCell::thumbnailPath(*pic)));
    EXPECT_FALSE(QFile::exists(pic->thumbnail_path()));  // nothing in the shared cache
    bool ready = false;
    QVHiddenSpaceCell::thumbnailFor(*pic, [&] { ready = true; });
    ASSERT_TRUE(spinUntil([&] { return ready; }));
    EXPECT_FALSE(QVHiddenSpaceCell::thumbnailFor(*pic, {}).isNull());
    EXPECT_GT(QVHiddenSpaceCell::thumbnailsInMemory(), 0);
    // A folder always shows its folder picture, whatever thumbnail exists.
    EXPECT_TRUE(QVHiddenSpaceCell::thumbnailFor(*vc->model()->entry(0), {}).isNull());

    QVNasImageDownLibrary::purgeHiddenSpaceCache();
    QVHiddenSpaceCell::purgeThumbnails();
    EXPECT_FALSE(QFile::exists(QVHiddenSpaceCell::thumbnailPath(*pic)));
    EXPECT_EQ(QVHiddenSpaceCell::thumbnailsInMemory(), 0);
    // After the unlock's reload they are asked for again.
    const int beforeReload = int(library.requests().size());
    fake.script(kList, page(0, 10, 10));
    vc->loadFileListWithStartIndex(0);
    ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
    vc->requestVisibleThumbnails();
    EXPECT_EQ(int(library.requests().size()), beforeReload + askedBefore);
    vc.reset();
    QVNasImageDownLibrary::setShareImageDownloadLibrary(nullptr);
}

namespace {
// A folder of media: subtitles of every case, two videos, two songs, two pictures.
FakeAnswer mediaPage() {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (const char *n :
         {"a.SRT", "b.ass", "c.Srt", "d.txt", "m1.mp4", "m2.mp4", "s1.mp3", "s2.mp3", "p1.jpg", "p2.jpg"}) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QString::fromUtf8(n);
        e->path = QStringLiteral("/box/") + e->name;
        e->userId = 1001;
        p->fileList.append(e);
    }
    p->count = p->totalCount = int32_t(p->fileList.size());
    return FakeAnswer().withData(QVariant::fromValue(p));
}
int rowNamed(QVHiddenSpaceDetailVC &vc, const QString &name) {
    for (int r = 0; r < vc.model()->entryCount(); ++r)
        if (vc.model()->entry(r)->name == name) return r;
    return -1;
}
}  // namespace

// Opening media: a second after the double click, one viewer kind at a time, a second video in the open
// player; the photo viewer's models carry no cache name (nothing of the hidden space in the shared cache).
TEST_F(HiddenBrowser, MediaOpensOneViewerKindAtATimeASecondLater) {
    FakeViewers viewers;
    open({mediaPage()});
    QVMediaOpener *media = vc->media();
    vc->openRow(rowNamed(*vc, "m1.mp4"));
    EXPECT_TRUE(viewers.events.isEmpty());
    clock.advance(QVMediaOpener::kOpenDelayMs);
    EXPECT_EQ(viewers.events.value(0), QStringLiteral("movie init 0 m1.mp4"));
    ASSERT_EQ(viewers.lastModels.size(), 1);  // the player gets the one file
    EXPECT_EQ(viewers.movieDelegate, static_cast<ZRMoviePlayerDelegate *>(media));
    vc->openRow(rowNamed(*vc, "m2.mp4"));
    clock.advance(QVMediaOpener::kOpenDelayMs);
    EXPECT_EQ(viewers.events.last(), QStringLiteral("movie play 0 m2.mp4"));
    // Music closes the video; its list is every song, starting at the chosen one.
    vc->openRow(rowNamed(*vc, "s2.mp3"));
    EXPECT_EQ(media->movieWindowController(), nullptr);
    clock.advance(QVMediaOpener::kOpenDelayMs);
    EXPECT_EQ(viewers.events.last(), QStringLiteral("music show"));
    EXPECT_TRUE(viewers.events.contains(QStringLiteral("music init 1 s2.mp3")));
    EXPECT_EQ(viewers.lastModels.size(), 2);
    // A picture closes the music; a second picture replaces the window.
    vc->openRow(rowNamed(*vc, "p2.jpg"));
    EXPECT_EQ(media->musicWindowController(), nullptr);
    clock.advance(QVMediaOpener::kOpenDelayMs);
    EXPECT_EQ(viewers.events.last(), QStringLiteral("photo show 1"));
    ASSERT_NE(viewers.photoDelegate, nullptr);
    EXPECT_EQ(viewers.photoDelegate->numberOfPhotosInNewShowVC(nullptr), 2);
    const ZRFileModelPtr m = viewers.photoDelegate->newShowVCFileModelForIndex(nullptr, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, QStringLiteral("p2.jpg"));
    EXPECT_TRUE(m->storageName.isEmpty());
    EXPECT_EQ(m->portValue, 13228);
    EXPECT_EQ(viewers.photoDelegate->newShowVCFileModelForIndex(nullptr, 2), nullptr);
    // Something no viewer shows gets its text.
    vc->openRow(rowNamed(*vc, "d.txt"));
    EXPECT_EQ(vc->lastNotice(), QStringLiteral("This file cannot be opened here. Download it to open it."));
    // Logging out closes every viewer.
    ASSERT_NE(media->photoShowVCWindow(), nullptr);
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
    drain();
    EXPECT_EQ(media->photoShowVCWindow(), nullptr);
    EXPECT_EQ(media->movieWindowController(), nullptr);
    EXPECT_EQ(media->musicWindowController(), nullptr);
    EXPECT_EQ(viewers.events.last(), QStringLiteral("photo window close"));
}

TEST_F(HiddenBrowser, SubtitlesAreTheFoldersSrtAndAssFilesAsText) {
    FakeViewers viewers;
    open({mediaPage()});
    QVSubtitleSource::setFetcher([](const QString &, qint64) -> std::optional<QByteArray> {
        return QByteArray("1\n00:00:01,000 --> 00:00:02,000\nGr\xc3\xbc\xc3\x9f dich\n");
    });
    bool done = false;
    QList<ZRSubtitleModelPtr> offered;
    vc->media()->moviePlayerRequestSubtitleWithModel(nullptr,
                                                     [&](bool ok, const QList<ZRSubtitleModelPtr> &list) {
                                                         done = ok;
                                                         offered = list;
                                                     });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    QVSubtitleSource::setFetcher({});
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0]->name, QStringLiteral("a.SRT"));
    EXPECT_EQ(offered[0]->type, 0u);
    EXPECT_EQ(offered[1]->name, QStringLiteral("b.ass"));
    EXPECT_EQ(offered[1]->type, 1u);
    EXPECT_TRUE(offered[0]->subtitleStr.contains(QString::fromUtf8("Grüß dich")));
}

// The viewer's delete removes the picture it shows, found by its address even when the index it gives is
// another picture's by now; the count already excludes it when the viewer hears YES.
TEST_F(HiddenBrowser, ThePhotoViewersDeleteRemovesTheShownPicture) {
    FakeViewers viewers;
    FakeDeleteOperations deletes;
    fake.setSessionToken(77);  // pictures have their stream addresses
    open({mediaPage()});
    ZRNewPhotoVCDelegate *source = vc->media();
    const ZRFileModelPtr shown = source->newShowVCFileModelForIndex(nullptr, 1);  // p2.jpg
    int64_t countAtAnswer = -1;
    bool answer = false;
    source->newShowVCConformDeleteModel(nullptr, 0, shown, [&](bool ok) {
        answer = ok;
        countAtAnswer = source->numberOfPhotosInNewShowVC(nullptr);
    });
    ASSERT_TRUE(spinUntil([&] { return countAtAnswer >= 0; }));
    EXPECT_TRUE(answer);
    EXPECT_EQ(countAtAnswer, 1);
    ASSERT_EQ(deletes.operations.size(), 1);
    ASSERT_EQ(deletes.operations[0]->files.size(), 1);
    EXPECT_EQ(deletes.operations[0]->files[0]->name, QStringLiteral("p2.jpg"));
    EXPECT_EQ(rowNamed(*vc, "p2.jpg"), -1);
    EXPECT_NE(rowNamed(*vc, "p1.jpg"), -1);
    // A failed delete keeps the picture; an index past the pictures is not answered.
    deletes.finalStatus = 3;
    answer = true;
    bool answered = false;
    source->newShowVCConformDeleteBtnDidClickedWithIndex(nullptr, 0, [&](bool ok) {
        answer = ok;
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_FALSE(answer);
    EXPECT_NE(rowNamed(*vc, "p1.jpg"), -1);
    answered = false;
    source->newShowVCConformDeleteBtnDidClickedWithIndex(nullptr, 5, [&](bool) { answered = true; });
    drain();
    EXPECT_FALSE(answered);
}

namespace {
// Records the browsers an opening makes (and owns them).
struct PushRecorder final : QVHiddenSpaceViewControllerTableViewSelectedRowDelegate {
    std::vector<std::unique_ptr<QVHiddenSpaceDetailVC>> pushed;
    void hiddenSpaceTableViewSelectedRowWithType(uint64_t) override {}
    void hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool) override {}
    void hiddenSpaceTableViewWillRename() override {}
    void hiddenSpaceTableViewDidFinishedRename() override {}
    void hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *b) override { pushed.emplace_back(b); }
};
}  // namespace

TEST_F(HiddenBrowser, KeysOfTheHiddenList) {
    // Rows of page(0, 10, 10): the folders dir0, dir4, dir8 first, then the pictures.
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers mods;
        int selected;  // -1: none
        std::function<void()> check;
    };
    PushRecorder pushes;
    int parents = 0;
    QStringList asked;
    const Case cases[] = {
        {"Return opens a folder", Qt::Key_Return, Qt::NoModifier, 0,
         [&] {
             ASSERT_EQ(pushes.pushed.size(), 1u);
             EXPECT_EQ(pushes.pushed[0]->globalFileInfo()->name, "dir0");
         }},
        {"Backspace goes up", Qt::Key_Backspace, Qt::NoModifier, -1, [&] { EXPECT_EQ(parents, 1); }},
        {"Alt+Up goes up", Qt::Key_Up, Qt::AltModifier, -1, [&] { EXPECT_EQ(parents, 1); }},
        {"Delete asks", Qt::Key_Delete, Qt::NoModifier, 4,
         [&] {
             auto *box = vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
             ASSERT_NE(box, nullptr);
             EXPECT_TRUE(box->isVisible());
             box->reject();
         }},
        {"F2 renames", Qt::Key_F2, Qt::NoModifier, 4, [&] { EXPECT_EQ(asked.size(), 1); }},
        {"Ctrl+A selects every entry", Qt::Key_A, Qt::ControlModifier, -1,
         [&] {
             EXPECT_EQ(vc->selectedRows().size(), 10);
             EXPECT_TRUE(vc->selectAllButton()->isChecked());
         }},
        {"F5 reloads", Qt::Key_F5, Qt::NoModifier, -1,
         [&] {
             EXPECT_EQ(fake.callCount(kList), 1);
             EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 0);
         }},
    };
    QVHiddenSpaceDetailVC::setNameAsker([&](const QString &current) -> std::optional<QString> {
        asked << current;
        return std::nullopt;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pushes.pushed.clear();
        parents = 0;
        asked.clear();
        open({page(0, 10, 10)});
        vc->setSelectedDelegate(&pushes);
        vc->goToParent = [&] { ++parents; };
        if (c.selected >= 0) {
            vc->tableView()->setCurrentIndex(vc->model()->index(c.selected, 0));
            vc->tableView()->selectionModel()->select(
                vc->model()->index(c.selected, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        fake.clearCalls();
        fake.script(kList, page(0, 10, 10));
        vc->tableView()->setFocus();
        QTest::keyClick(vc->tableView(), Qt::Key(c.key), c.mods);
        drain();
        c.check();
        clock.advance(QVHiddenSpaceDetailVC::kOpenGuardMs);
        vc.reset();
        pushes.pushed.clear();
    }
}

namespace {
int64_t bucketOf(const FakeCall &call, int arg) {
    const auto p = call.args.value(arg).value<QVNasPathInfoPtr>();
    return p ? p->operateBucketId : -1;
}
}  // namespace

// A device may list the hidden space's entries with another bucket (0 here): every operation on them still
// addresses the space's own bucket, the one the browser was opened with, and so does a folder opened from
// the list. One row per operation: the bucket it addressed.
TEST_F(HiddenBrowser, EveryOperationAddressesTheSpacesBucketWhateverTheRowsSay) {
    constexpr int64_t kSpace = 1001, kPrivate = 7;
    QVSingletonData::sharedManager().privateUserId = kPrivate;
    FakeTransportManage transfers;
    FakeDeleteOperations deletes;
    FakeThumbnailLibrary library;
    QVNasImageDownLibrary::setShareImageDownloadLibrary(&library);
    QVHiddenSpaceCell::purgeThumbnails();
    fake.setSessionToken(77);
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
    open({page(0, 10, 10, 0)});  // rows: dir0, dir4, dir8, then pic1.jpg pic2.jpg pic3.jpg pic5.jpg ...
    const auto inStream = [&](const QString &address) {
        return address.contains(QStringLiteral("/%1/").arg(kSpace)) ? kSpace : -1;
    };
    const auto moved = [&](int row, int64_t to) -> int64_t {
        vc->moveFileOperateWithPathInfo(QVNasPathInfo::sharePath("/", to), {vc->model()->entry(row)});
        if (!spinUntil([&] { return vc->currentMove() && vc->currentMove()->hasEnded(); })) return -2;
        return bucketOf(fake.lastCall("qvNasMoveToWithFromInfo"), 0);
    };
    struct Case {
        const char *name;
        std::function<int64_t()> addressed;
    };
    const Case cases[] = {
        {"move out", [&] { return moved(3, kPrivate); }},
        {"move within", [&] { return moved(3, kSpace); }},
        {"download",
         [&] {
             vc->startMenuDownloadTask({3}, QStringLiteral("/tmp/dl"));
             const auto files = transfers.added.value(0).files;
             return files.isEmpty() ? int64_t(-1) : files[0]->userId;
         }},
        {"rename",
         [&] {
             fake.script(kRename, FakeAnswer());
             vc->renameRow(4, QStringLiteral("fresh"));
             if (!spinUntil([&] { return !vc->isRenaming(); })) return int64_t(-2);
             const FakeCall call = fake.lastCall(kRename);
             return bucketOf(call, 0) == bucketOf(call, 1) ? bucketOf(call, 0) : -1;
         }},
        {"delete",
         [&] {
             vc->startDeleteTask({5});
             if (!spinUntil([&] { return !deletes.operations.isEmpty(); })) return int64_t(-2);
             return deletes.operations[0]->files.value(0) ? deletes.operations[0]->files[0]->userId : -1;
         }},
        {"thumbnail",
         [&] {
             vc->requestVisibleThumbnails();
             return library.requests().isEmpty() ? int64_t(-1) : inStream(library.requests()[0]->imagePath);
         }},
        {"picture",
         [&] { return inStream(vc->media()->modelFor(vc->model()->entry(6), ZRFileModelPhoto)->path); }},
        {"music",
         [&] { return inStream(vc->media()->modelFor(vc->model()->entry(6), ZRFileModelMusic)->path); }},
        {"video",
         [&] { return inStream(vc->media()->modelFor(vc->model()->entry(6), ZRFileModelMovie)->path); }},
        {"opened folder",
         [&] {
             QVHiddenSpaceDetailVC child(vc->model()->entry(0));
             const auto first = child.listing().reload(4);
             return first ? first->bucketId : -1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.addressed(), kSpace);
        drain();
    }
    vc.reset();
    QVNasImageDownLibrary::setShareImageDownloadLibrary(nullptr);
}

// A move within the space onto a name already there: the picker warns without promising a replacement,
// the request goes as for a new name, and what the device does decides what the user reads. One row per
// device: one that replaces (done), one that refuses (the item named, and why).
TEST_F(HiddenBrowser, AMoveOntoATakenNameSaysWhatTheDeviceDid) {
    QVSingletonData::sharedManager().privateUserId = 7;
    auto hidden = std::make_shared<QVFileInfo>();
    hidden->path = QStringLiteral("/");
    hidden->userId = 1001;
    hidden->isFolder = true;
    QVSingletonData::sharedManager().qvHiddenSpaceInfo = hidden;
    struct Case {
        const char *device;
        int64_t moveAnswer;
        bool reported;
        QString text;
    };
    const Case cases[] = {
        {"replaces", 0, false, QStringLiteral("Done")},
        {"refuses", 110206, true,
         QStringLiteral("“pic1.jpg” already exists in the target folder; the device did not replace it.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        open({page(0, 10, 10)});
        fake.setDefaultAnswer(kList, page(0, 10, 10));                      // the target lists the same names
        fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer());  // the name is taken there
        fake.setDefaultAnswer("qvNasMoveToWithFromInfo", FakeAnswer().withCode(c.moveAnswer));
        vc->menuMoveWithinItemAction(3);  // pic1.jpg
        ASSERT_NE(vc->selectPathWindowCtrl(), nullptr);
        QVSelectPathViewController *picker = vc->selectPathWindowCtrl()->contentViewController();
        QTest::mouseClick(picker->okButton, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return picker->errorInfoLabel->isVisible(); }));
        const QString warning = picker->errorInfoLabel->text();
        EXPECT_TRUE(warning.contains(QStringLiteral("pic1.jpg"))) << warning.toStdString();
        EXPECT_EQ(
            warning,
            QStringLiteral("This folder already holds: pic1.jpg. Press OK again to go on; whether they are "
                           "replaced is up to the device."));
        EXPECT_EQ(fake.callCount("qvNasMoveToWithFromInfo"), 0);
        QTest::mouseClick(picker->okButton, Qt::LeftButton);  // on, the second time
        ASSERT_TRUE(spinUntil([&] { return vc->currentMove() && vc->currentMove()->hasEnded(); }));
        drain();
        EXPECT_EQ(fake.callCount("qvNasMoveToWithFromInfo"), 1) << "sent as for a new name";
        EXPECT_EQ(vc->lastNotice(), c.text);
        EXPECT_EQ(vc->report() != nullptr, c.reported);
        if (vc->report()) {
            EXPECT_EQ(vc->report()->text(), c.text);
        }
        EXPECT_EQ(rowNamed(*vc, "pic1.jpg") != -1, c.reported) << "what moved left the list";
        vc.reset();
        fake.clearCalls();
    }
}

// Rows a little taller than the viewport with the paging band open, shorter than it with the band closed: the
// list comes to rest with its scroll bar and the last row reachable above the band.
TEST_F(HiddenBrowser, RowsThatFitOnlyWithoutThePagingBandSettle) {
    open({page(0, 10, 10)});
    QVTableView *table = vc->tableView();
    ASSERT_EQ(table->contentInsets().bottom(), QVAutoFootRefreshView::kTitleHeight);
    for (const int overhang : {1, 10, QVAutoFootRefreshView::kTitleHeight - 1}) {
        SCOPED_TRACE(overhang);
        ASSERT_TRUE(apptest::settlesWithRowsOverhanging(vc.get(), table, overhang));
        QScrollBar *bar = table->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->maximum(), table->verticalHeader()->length() - table->viewport()->height());
        EXPECT_GT(bar->maximum(), 0);
    }
}

namespace {
// The messages visible on a browser: its overlays' texts, its list state's words, its indicator.
QStringList visibleMessages(QVHiddenSpaceDetailVC *vc) {
    QStringList out;
    for (auto *o : vc->findChildren<appkit::ProgressOverlay *>())
        if (o->isVisible()) out << o->labelText();
    if (!vc->listStateView()->shownWords().isEmpty()) out << vc->listStateView()->shownWords();
    if (vc->isShowingIndicator()) out << QStringLiteral("(indicator)");
    return out;
}
}  // namespace

// After every way a page ends no indicator is visible, and the words are the list state's alone: the
// hidden space's own words at its top, a folder's below; a failure's reason with "Try again", which
// asks again with the indicator while it runs.
TEST_F(HiddenBrowser, EveryPageEndingLeavesNoIndicatorAndTheRightWords) {
    struct Case {
        const char *name;
        QString path;
        FakeAnswer answer;
        bool none;  // no response at all
        int rows;
        QString words;
        bool retry;
    };
    const Case cases[] = {
        {"rows", "/box", page(0, 3, 3), false, 3, QString(), false},
        {"empty top", "/", page(0, 0, 0), false, 0, QStringLiteral("The hidden space is empty"), false},
        {"empty folder", "/box", page(0, 0, 0), false, 0, QStringLiteral("This folder is empty"), false},
        {"device error", "/box", FakeAnswer().withCode(110206), false, 0,
         QStringLiteral("Could not read the file's details"), true},
        {"no answer", "/box", FakeAnswer(), true, 0, QStringLiteral("The device returned an error"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.setResponder({});
        if (!c.none) fake.script(kList, c.answer);
        fake.setStarted(!c.none);
        auto folder = std::make_shared<QVFileInfo>();
        folder->path = c.path;
        folder->userId = 1001;
        folder->isFolder = true;
        vc = std::make_unique<QVHiddenSpaceDetailVC>(folder);
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        ASSERT_TRUE(spinUntil([&] { return !vc->listState()->isRunning(); }));
        drain();
        fake.setStarted(true);
        EXPECT_EQ(vc->model()->entryCount(), c.rows);
        EXPECT_EQ(visibleMessages(vc.get()), c.words.isEmpty() ? QStringList() : QStringList{c.words});
        auto *retry = vc->listStateView()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->isVisible(), c.retry);
        if (c.retry) {
            fake.script(kList, page(0, 2, 2).held());
            retry->click();
            ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
            EXPECT_EQ(visibleMessages(vc.get()), QStringList{QStringLiteral("(indicator)")});
            fake.releaseHeld(kList);
            ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 2; }));
            drain();
            EXPECT_EQ(visibleMessages(vc.get()), QStringList());
        }
        vc.reset();
        fake.clearCalls();
    }
}

// Files moved into the hidden space from the file browser appear in the hidden space's open list, without
// anyone pressing refresh; the file browser's rows leave.
TEST_F(HiddenBrowser, FilesMovedIntoTheHiddenSpaceAppearInItsOpenList) {
    appkit::Animations::setEnabled(false);
    constexpr int64_t kPrivate = 2, kSpace = 9;
    QVSingletonData &session = QVSingletonData::sharedManager();
    session.privateUserId = kPrivate;
    session.isLoginHideSpace = true;
    auto space = std::make_shared<QVFileInfo>();
    space->path = QStringLiteral("/");
    space->userId = kSpace;
    space->isFolder = true;
    session.qvHiddenSpaceInfo = space;
    // The device: the private root lists two files until they are moved; the hidden space lists what
    // was moved into it.
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
    fake.setResponder([&](const QString &method, const QVariantList &, FakeAnswer &out) {
        QStringList moved;
        for (const FakeCall &call : fake.calls())
            if (call.method == QLatin1String("qvNasMoveToWithFromInfo"))
                if (const auto from = call.args.value(0).value<QVNasPathInfoPtr>())
                    moved << from->operatePath.section(QLatin1Char('/'), -1);
        const bool hidden = method == QLatin1String(kList);
        if (!hidden && method != QLatin1String("qvNasGetFileListWithStartIndex")) return false;
        auto p = std::make_shared<QVNasFileListInfo>();
        for (const QString &n : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            if (moved.contains(n) != hidden) continue;
            auto e = std::make_shared<QVNasFileInfo>();
            e->name = n;
            e->path = QStringLiteral("/") + n;
            e->userId = hidden ? kSpace : kPrivate;
            e->size = 10;
            p->fileList.append(e);
        }
        p->count = p->totalCount = int32_t(p->fileList.size());
        out = FakeAnswer().withData(QVariant::fromValue(p));
        return true;
    });
    vc = std::make_unique<QVHiddenSpaceDetailVC>(space);
    vc->resize(700, 500);
    vc->viewDidLoad();
    vc->show();
    ASSERT_TRUE(spinUntil([&] { return !vc->listState()->isRunning(); }));
    EXPECT_EQ(vc->model()->entryCount(), 0);
    EXPECT_EQ(visibleMessages(vc.get()), QStringList{QStringLiteral("The hidden space is empty")});

    auto root = std::make_shared<QVFileInfo>();
    root->path = QStringLiteral("/");
    root->userId = kPrivate;
    root->isFolder = true;
    auto files = std::make_unique<QVFilesViewController>(QVFileListing::Root, root);
    files->resize(700, 500);
    files->viewDidLoad();
    files->show();
    ASSERT_TRUE(spinUntil([&] { return files->model()->entryCount() >= 2; }));
    QList<QVFileInfoPtr> entries;
    for (int r = 0; r < files->model()->entryCount(); ++r)
        if (files->model()->entry(r) && !files->model()->entry(r)->isFolder)
            entries << files->model()->entry(r);
    ASSERT_EQ(entries.size(), 2);
    files->fileActions()->startHiddenSpaceMenuWithSelectedIndexs(entries);

    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 2; }))
        << "hidden list: " << vc->model()->entryCount();
    drain();
    QStringList names;
    for (int r = 0; r < vc->model()->entryCount(); ++r) names << vc->model()->entry(r)->name;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_FALSE(vc->isShowingEmptyPicture());
    EXPECT_FALSE(vc->isShowingIndicator());
    files.reset();
    drain();
}

namespace {
// The browser's fixture for a test of the window suite.
struct BrowserForWindowTests : HiddenBrowser {
    void TestBody() override {}
    using HiddenBrowser::fake;
    using HiddenBrowser::open;
    using HiddenBrowser::SetUp;
    using HiddenBrowser::TearDown;
    using HiddenBrowser::vc;
};
}  // namespace

// Under a window manager (openbox): the hidden space's download-folder question, its pickers and its
// questions name the browser's window as theirs and stay over it after a click on it; the questions keep
// the click, the pickers let it through, and Escape gives the window back.
TEST(UnderWindowManager, TheHiddenSpacesQuestionsAndPickersStayOverItsWindow) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    auto hidden = std::make_shared<QVFileInfo>();
    hidden->path = QStringLiteral("/");
    hidden->userId = 1001;
    hidden->isFolder = true;
    struct Case {
        const char *name;
        std::function<QWidget *(QVHiddenSpaceDetailVC &)> open;
        bool blocks;
    };
    const Case cases[] = {
        {"hidden-download-folder-question",
         [](QVHiddenSpaceDetailVC &vc) -> QWidget * {
             QVAccessData::saveIsRememberDownloadPath(false);
             vc.menuDownloadItemAction(4);
             return vc.setWindowController();
         },
         true},
        {"hidden-move-out-picker",
         [](QVHiddenSpaceDetailVC &vc) -> QWidget * {
             vc.menuMoveOutItemAction(3);
             return vc.selectPathWindowCtrl();
         },
         false},
        {"hidden-move-within-picker",
         [](QVHiddenSpaceDetailVC &vc) -> QWidget * {
             vc.menuMoveWithinItemAction(3);
             return vc.selectPathWindowCtrl();
         },
         false},
        {"hidden-rename-question",
         [](QVHiddenSpaceDetailVC &vc) -> QWidget * {
             vc.menuRenameItemAction(3);
             return vc.renameQuestion();
         },
         true},
        {"hidden-delete-question",
         [](QVHiddenSpaceDetailVC &vc) -> QWidget * {
             vc.menuDeleteItemAction(3);
             return vc.findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BrowserForWindowTests t;
        t.SetUp();
        QVSingletonData::sharedManager().privateUserId = 7;
        QVSingletonData::sharedManager().qvHiddenSpaceInfo = hidden;
        t.open({page(0, 10, 10)});
        t.fake.setDefaultAnswer(kList, page(0, 0, 0));  // the pickers' folders
        t.fake.setDefaultAnswer("qvNasGetFileListWithStartIndex", page(0, 0, 0));
        apptest::expectTiedToItsWindow(
            t.vc->tableView()->viewport(), [&] { return c.open(*t.vc); }, c.blocks,
            QString::fromLatin1(c.name));
        t.TearDown();
    }
}
