// The recycle-bin tab driven like a user: pages from the scripted framework, the load-more delay on a
// fake clock, check boxes, the context menu, hover buttons, the confirmation sheet and the answers of
// restore, delete and empty.
#include "recycle/QVRecycleViewController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "appkit/MessageQueue.h"
#include "appkit/ProgressOverlay.h"
#include "jobs/QVFolderChanges.h"
#include "jobs/QVJob.h"
#include "platform/Locale.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/LayoutSettles.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"
#include "views/QVProgressBoxWidget.h"
#include "views/QVTableView.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

constexpr const char kList[] = "qvNasRecycleGetFileListByStartIndex";
constexpr const char kRestore[] = "qvNasRecycleRestoreFileList";
constexpr const char kDelete[] = "qvNasRecycleDeleteFileList";
constexpr const char kEmpty[] = "qvNasRecycleEmpty";

struct PromptRecorder final : QVProgressBoxHost {
    QStringList prompts;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { prompts.append(text); }
    void finishBox(const QString &, int) override {}
};

FakeAnswer page(int first, int n, int total, const QString &suffix = QStringLiteral(".txt")) {
    auto p = std::make_shared<QVNasRecycleFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasRecycleFileInfo>();
        e->name = QStringLiteral("e%1").arg(i) + suffix;
        e->fullName = QStringLiteral("/bin/") + e->name;
        e->size = 1000 + i;
        e->bucketId = 2;
        e->remainSurvivalTime = 3600;
        p->recycleFileList.append(e);
    }
    p->startIndex = first;
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

class Recycle : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVPrivateTools::setProgressBoxHost(&prompts);
    }
    void TearDown() override {
        vc.reset();
        fake.releaseAllHeld();
        drain();
        QVPrivateTools::setProgressBoxHost(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    void open(const QList<FakeAnswer> &pages) {
        for (const auto &p : pages) fake.script(kList, p);
        vc = std::make_unique<QVRecycleViewController>();
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
        drain();
    }
    void scrollToEndAndWait() {
        drain();
        QScrollBar *bar = vc->tableView()->verticalScrollBar();
        bar->setValue(bar->maximum());
        drain();
        clock.advance(QVRecycleViewController::kLoadMoreDelayMs);
        ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
        drain();
    }
    QPoint cellPoint(int row, int column, int dx = 0) {
        const QRect r = vc->tableView()->visualRect(vc->model()->index(row, column));
        return QPoint(dx >= 0 ? r.left() + dx : r.right() + dx, r.center().y());
    }
    void click(const QPoint &p) { QTest::mouseClick(vc->tableView()->viewport(), Qt::LeftButton, {}, p); }
    void hover(const QPoint &p) {
        QTest::mouseMove(vc->tableView()->viewport(), p);
        drain();
    }
    void answerSheet(const char *key) {
        QMessageBox *box = vc->confirmation();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QString::fromUtf8(key)) QTest::mouseClick(b, Qt::LeftButton);
        drain();
    }
    QStringList sentNames(const char *method) {
        QStringList names;
        for (const auto &e : fake.lastCall(method).args.value(0).value<QList<QVNasRecycleFileInfoPtr>>())
            names << e->name;
        return names;
    }
    QString footer() {
        return vc->model()
            ->index(vc->model()->entryCount(), QVRecycleListModel::SizeColumn)
            .data()
            .toString();
    }

    FakeFramework fake;
    PromptRecorder prompts;
    plat::FakeScheduler clock;
    std::unique_ptr<QVRecycleViewController> vc;
};

}  // namespace

TEST_F(Recycle, BinSizesGiveTheirPagesFooterPictureAndEmptyButton) {
    struct Case {
        int total;
        int pages;
    };
    for (const Case c : {Case{0, 1}, Case{499, 1}, Case{500, 1}, Case{1200, 3}}) {
        SCOPED_TRACE(c.total);
        QList<FakeAnswer> answers;
        for (int s = 0; s < std::max(c.total, 1); s += 500)
            answers << page(s, std::min(500, c.total - s), c.total);
        open(answers);
        for (int p = 1; p < c.pages; ++p) scrollToEndAndWait();
        EXPECT_EQ(fake.callCount(kList), c.pages);
        EXPECT_EQ(vc->model()->entryCount(), c.total);
        EXPECT_EQ(vc->isShowingEmptyPicture(), c.total == 0);
        EXPECT_EQ(vc->model()->rowCount(), c.total == 0 ? 0 : c.total + 1);
        EXPECT_EQ(vc->emptyButton()->isEnabled(), c.total > 0);
        if (c.total > 0) {
            EXPECT_EQ(footer(), QStringLiteral("No more"));
        }
        // Nothing further is asked for at the end.
        if (c.total > 0) {
            scrollToEndAndWait();
        }
        EXPECT_EQ(fake.callCount(kList), c.pages);
        EXPECT_EQ(fake.lastCall(kList).args.value(1).toInt(), 500);
        vc.reset();
        fake.clearCalls();
    }
}

// The bin speaks the session's language: its buttons and column titles come from that language's catalogue.
TEST_F(Recycle, ButtonsAndColumnsInEachLanguage) {
    struct Case {
        const char *preferred;
        QStringList buttons;  // restore, delete, empty
        QStringList columns;  // name, size, time left
    } cases[] = {
        {"en-US", {"Restore", "Delete", "Empty"}, {"Name", "Size", "Time left"}},
        {"zh-Hans-CN", {"还原", "删除", "清空"}, {"名称", "大小", "剩余时间"}},
        {"zh-Hant-TW", {"還原", "刪除", "清空"}, {"名稱", "大小", "剩餘時間"}},
        {"ja-JP", {"復元", "削除", "空にする"}, {"名前", "サイズ", "残り時間"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred);
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        QVPrivateTools::resetLanguageForTests();
        open({page(0, 3, 3)});
        EXPECT_EQ(
            (QStringList{vc->restoreButton()->text(), vc->deleteButton()->text(), vc->emptyButton()->text()}),
            c.buttons);
        QStringList columns;
        for (int i = 0; i < 3; ++i) columns << vc->model()->headerData(i, Qt::Horizontal).toString();
        EXPECT_EQ(columns, c.columns);
        vc.reset();
        fake.clearCalls();
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST_F(Recycle, ARefreshDuringLoadMoreKeepsOnlyTheLatestReply) {
    open({page(0, 500, 1200)});
    fake.script(kList, page(500, 500, 1200).held());
    drain();
    QScrollBar *bar = vc->tableView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
    clock.advance(QVRecycleViewController::kLoadMoreDelayMs);
    drain();
    ASSERT_EQ(fake.callCount(kList), 2);
    fake.script(kList, page(0, 30, 30));
    vc->refreshButtonAction();
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 30; }));
    fake.releaseAllHeld();
    drain();
    drain();
    EXPECT_EQ(vc->model()->entryCount(), 30);
    EXPECT_EQ(footer(), QStringLiteral("No more"));
}

TEST_F(Recycle, RightClickAndSelectionPickTheTargetRows) {
    open({page(0, 10, 10)});
    click(cellPoint(1, 0, 16));  // check boxes of rows 1 and 2
    click(cellPoint(2, 0, 16));
    EXPECT_EQ(vc->selectedRows(), (QList<int>{1, 2}));
    EXPECT_TRUE(vc->restoreButton()->isEnabled());
    struct Case {
        int clicked;
        QStringList sent;
    };
    const Case cases[] = {
        {5, {"e5.txt"}},            // an unselected row: that row alone
        {2, {"e1.txt", "e2.txt"}},  // a selected row: the selection
        {0, {"e0.txt"}},            // row 0 acts like any row
    };
    for (const Case &c : cases) {
        fake.script(kRestore, FakeAnswer().withCode(1));  // failed: the list stays for the next case
        QMenu *menu = vc->menuForRow(c.clicked);
        ASSERT_TRUE(menu->actions().value(0)->isVisible());
        menu->actions().value(0)->trigger();
        answerSheet("OK");
        ASSERT_TRUE(spinUntil([&] { return fake.callCount(kRestore) > 0; }));
        EXPECT_EQ(sentNames(kRestore), c.sent) << c.clicked;
        drain();
        fake.clearCalls();
    }
    // The load-more row shows no items; an entry afterwards shows both again.
    QMenu *menu = vc->menuForRow(10);
    EXPECT_FALSE(menu->actions().value(0)->isVisible());
    EXPECT_FALSE(menu->actions().value(1)->isVisible());
    menu = vc->menuForRow(3);
    EXPECT_TRUE(menu->actions().value(0)->isVisible());
    EXPECT_TRUE(menu->actions().value(1)->isVisible());
}

TEST_F(Recycle, HoverButtonsActOnTheirRowAloneAndHideOnCheckedRows) {
    open({page(0, 6, 6)});
    click(cellPoint(1, 0, 16));
    click(cellPoint(2, 0, 16));
    // Over the remaining-time cell of row 4 the row's buttons show; a checked row shows none.
    hover(cellPoint(4, QVRecycleListModel::TimeColumn, 20));
    EXPECT_EQ(vc->hoverRow(), 4);
    hover(cellPoint(1, QVRecycleListModel::SizeColumn, 20));
    EXPECT_EQ(vc->hoverRow(), -1);
    hover(cellPoint(4, 0, 80));
    const QRect cell = vc->tableView()->visualRect(vc->model()->index(4, 0));
    fake.script(kDelete, FakeAnswer());
    click(QVRecycleCell::deleteButtonRect(cell).center());
    answerSheet("OK");
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 5; }));
    EXPECT_EQ(sentNames(kDelete), QStringList{"e4.txt"});
    EXPECT_EQ(vc->model()->entry(4)->name, QStringLiteral("e5.txt"));
    EXPECT_TRUE(prompts.prompts.contains(QStringLiteral("Done")));
}

TEST_F(Recycle, RestoreAnswersShowTheirTextAndOnlySuccessTakesEntriesOff) {
    struct Case {
        int64_t code;
        const char *text;
        int left;
    };
    for (const Case c : {Case{110282, "Not enough space in your user space", 5},
                         Case{110001, "Operation failed", 5}, Case{0, "Done", 2}}) {
        SCOPED_TRACE(c.code);
        open({page(0, 5, 5)});
        prompts.prompts.clear();
        vc->headerCheckBox()->click();
        EXPECT_EQ(vc->selectedRows().size(), 5);
        click(cellPoint(0, 0, 16));  // off again for rows 0 and 4
        click(cellPoint(4, 0, 16));
        EXPECT_FALSE(vc->headerCheckBox()->isChecked());
        fake.script(kRestore, FakeAnswer().withCode(c.code).withBytes({1, 2, 3}).held());
        vc->restoreButton()->click();
        // Cancel sends nothing.
        answerSheet("Cancel");
        EXPECT_EQ(fake.callCount(kRestore), 0);
        vc->restoreButton()->click();
        answerSheet("OK");
        EXPECT_EQ(sentNames(kRestore), (QStringList{"e1.txt", "e2.txt", "e3.txt"}));
        ASSERT_NE(vc->heldProgressHUD(), nullptr);
        EXPECT_EQ(vc->heldProgressHUD()->labelText(), QStringLiteral("Restoring…"));
        ASSERT_TRUE(fake.releaseHeld(kRestore));
        ASSERT_TRUE(spinUntil([&] { return !prompts.prompts.isEmpty(); }));
        EXPECT_EQ(prompts.prompts.last(), QString::fromUtf8(c.text));
        EXPECT_EQ(vc->model()->entryCount(), c.left);
        EXPECT_EQ(vc->heldProgressHUD(), nullptr);
        vc.reset();
        fake.clearCalls();
    }
}

// The messages visible on the bin now: its overlays' texts, the list state's words, and whether the
// loading indicator shows.
QStringList visibleMessages(QVRecycleViewController *vc) {
    QStringList out;
    for (auto *o : vc->findChildren<appkit::ProgressOverlay *>())
        if (o->isVisible()) out << (o->labelText().isEmpty() ? QStringLiteral("(overlay)") : o->labelText());
    if (!vc->listStateView()->shownWords().isEmpty()) out << vc->listStateView()->shownWords();
    if (vc->isShowingIndicator()) out << QStringLiteral("(indicator)");
    return out;
}

TEST_F(Recycle, EmptyingShowsOneMessageAtATimeAndEndsAsTheDeviceLeftTheBin) {
    struct Case {
        int64_t code;
        const char *outcome;
        int left;
        const char *words;  // the list state's words at the end ("" none: rows)
    };
    const Case cases[] = {{0, "Done", 0, "The recycle bin is empty"}, {110001, "Operation failed", 500, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        open({page(0, 500, 700)});
        prompts.prompts.clear();
        fake.script(kEmpty, FakeAnswer().withCode(c.code).held());
        fake.script(kList, c.code == 0 ? page(0, 0, 0) : page(0, 500, 700));
        vc->emptyButton()->click();
        answerSheet("OK");
        // While the device empties: its "please wait" alone.
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        EXPECT_EQ(visibleMessages(vc.get()), QStringList{QStringLiteral("Deleting, please wait…")});
        fake.releaseHeld(kEmpty);
        // Then the outcome alone, the list not asked again yet.
        ASSERT_TRUE(spinUntil([&] {
            return visibleMessages(vc.get()) == QStringList{QString::fromUtf8(c.outcome)};
        })) << visibleMessages(vc.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(fake.callCount(kList), 1);
        // Once it has gone, the list follows the device without an indicator, and ends in its state.
        for (int i = 0; i < 100 && fake.callCount(kList) < 2; ++i) {
            clock.advance(100);
            drain();
            EXPECT_LE(visibleMessages(vc.get()).size(), 1);
        }
        ASSERT_TRUE(spinUntil([&] { return fake.callCount(kList) == 2 && !vc->listing().isRequesting(); }));
        drain();
        EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 0);
        EXPECT_EQ(vc->model()->entryCount(), c.left);
        EXPECT_EQ(vc->isShowingEmptyPicture(), c.left == 0);
        EXPECT_EQ(visibleMessages(vc.get()),
                  *c.words ? QStringList{QString::fromUtf8(c.words)} : QStringList())
            << visibleMessages(vc.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(prompts.prompts.isEmpty());  // no second box of its own
        vc.reset();
        fake.clearCalls();
    }
}

// An emptying that ends while another message is still read: its outcome waits its turn, and the list is
// asked again only once the outcome has been shown and gone (never the empty words beside it).
TEST_F(Recycle, EmptyingEndedBehindAnotherMessageAsksTheListAfterItsOutcome) {
    open({page(0, 3, 3)});
    fake.script(kEmpty, FakeAnswer().withCode(0));
    fake.script(kList, page(0, 0, 0));
    vc->showProgressHUDAutoDismissWithOnlyInfo(QStringLiteral("earlier"));
    vc->emptyButton()->click();
    answerSheet("OK");
    // The answer comes through a worker thread: the clock stands still until it is in (the "please wait"
    // box lets go), so that it ends while "earlier" is still read, however slowly the worker runs.
    ASSERT_TRUE(
        spinUntil([&] { return fake.callCount(kEmpty) == 1 && vc->heldProgressHUD() == nullptr; }, 30000));
    drain();
    bool outcomeSeen = false;
    for (int i = 0; i < 100 && fake.callCount(kList) < 2; ++i) {
        const QStringList shown = visibleMessages(vc.get());
        EXPECT_LE(shown.size(), 1) << shown.join(QLatin1Char('|')).toStdString();
        if (shown == QStringList{QStringLiteral("Done")}) outcomeSeen = true;
        clock.advance(100);
        drain();
    }
    EXPECT_TRUE(outcomeSeen);
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kList) == 2 && !vc->listing().isRequesting(); }));
    drain();
    EXPECT_EQ(visibleMessages(vc.get()), QStringList{QStringLiteral("The recycle bin is empty")});
}

// After every way a page ends, no indicator is visible and the words are the state's.
TEST_F(Recycle, EveryPageEndingLeavesNoIndicatorAndTheRightWords) {
    struct Case {
        const char *name;
        FakeAnswer answer;
        bool none;  // no response at all (the link is gone)
        int rows;
        QString words;
        bool retry;
    };
    const Case cases[] = {
        {"rows", page(0, 3, 3), false, 3, QString(), false},
        {"empty", page(0, 0, 0), false, 0, QStringLiteral("The recycle bin is empty"), false},
        {"device error", FakeAnswer().withCode(110206), false, 0,
         QStringLiteral("Could not read the file's details"), true},
        {"no answer", FakeAnswer(), true, 0, QStringLiteral("The device returned an error"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.none) fake.setStarted(false);  // every request fails without a response
        open(c.none ? QList<FakeAnswer>{} : QList<FakeAnswer>{c.answer});
        fake.setStarted(true);
        EXPECT_FALSE(vc->isShowingIndicator());
        EXPECT_EQ(vc->model()->entryCount(), c.rows);
        EXPECT_EQ(vc->listStateView()->shownWords(), c.words);
        auto *retry = vc->listStateView()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->isVisible(), c.retry);
        if (c.retry) {
            // "Try again" asks again; while it runs the indicator shows, and it is gone once answered.
            fake.script(kList, page(0, 2, 2).held());
            retry->click();
            ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
            EXPECT_TRUE(vc->isShowingIndicator());
            fake.releaseHeld(kList);
            ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 2; }));
            drain();
            EXPECT_FALSE(vc->isShowingIndicator());
            EXPECT_EQ(vc->listStateView()->shownWords(), QString());
        }
        vc.reset();
        fake.clearCalls();
    }
}

// A change this program made (a delete elsewhere fills the bin) is heard by the open bin: it asks its
// entries again without the indicator, keeping the selection.
TEST_F(Recycle, AnAnnouncedChangeRefreshesTheOpenBinKeepingTheSelection) {
    open({page(0, 5, 5)});
    vc->tableView()->selectionModel()->select(vc->model()->index(2, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    fake.script(kList, page(0, 6, 6).held());
    QVFolderChanges::shared().announce(QVFolderRef{7, QStringLiteral("/somewhere")});
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    EXPECT_FALSE(vc->isShowingIndicator());
    fake.releaseHeld(kList);
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 6; }));
    drain();
    EXPECT_EQ(vc->selectedRows(), QList<int>{2});
    EXPECT_FALSE(vc->isShowingIndicator());
}

// Changes announced while the bin is asking (a delete of many entries announces each folder) wait as one
// more asking shortly after the answer is in, not one request each.
TEST_F(Recycle, ChangesAnnouncedWhileTheBinAsksBecomeOneMoreAsking) {
    open({page(0, 5, 5)});
    fake.clearCalls();
    fake.script(kList, page(0, 6, 6).held());
    for (int i = 0; i < 50; ++i)
        QVFolderChanges::shared().announce(QVFolderRef{7, QStringLiteral("/folder %1").arg(i)});
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    drain();
    EXPECT_EQ(fake.callCount(kList), 1);
    fake.script(kList, page(0, 7, 7));
    fake.releaseHeld(kList);
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 6; }));
    drain();
    EXPECT_EQ(fake.callCount(kList), 1);
    clock.advance(QVListState::kChangeSpacingMs);  // once the spacing after the answer is over
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 7; }));
    drain();
    EXPECT_EQ(fake.callCount(kList), 2);
    EXPECT_FALSE(vc->isShowingIndicator());
}

TEST_F(Recycle, ThumbnailsComeForVisiblePicturesAndALateOneIsNotShownInAnotherRow) {
    FakeImageDownLibrary library;
    open({page(0, 20, 20, QStringLiteral(".jpg"))});
    clock.advance(600);  // the table settles after its first layout
    drain();
    ASSERT_TRUE(spinUntil([&] { return !library.requests.isEmpty(); }));
    const auto first = library.requests.first();
    EXPECT_EQ(first->type, 1);
    EXPECT_EQ(first->imageShowRow, 0);
    EXPECT_EQ(first->cacheName, QVRecycleListModel::thumbnailKey(*vc->model()->entry(0)));
    // Scrolling drops what waits; nothing is asked while it moves.
    vc->setTableViewIsScrollAnimated(true, {});
    EXPECT_GE(library.closeCalls, 1);
    const int asked = library.requests.size();
    vc->tableView()->viewport()->repaint();
    drain();
    EXPECT_EQ(library.requests.size(), asked);
    // Stopped: the visible rows are asked again; a stored thumbnail is drawn from its file.
    vc->setTableViewIsScrollAnimated(false, {});
    drain();
    EXPECT_GT(library.requests.size(), asked);
    // A stored thumbnail is drawn from its file and never asked for again.
    const auto e1 = vc->model()->entry(1);
    const QString key = QVRecycleListModel::thumbnailKey(*e1);
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QVFileManager::getCachesPathThumbnail() + '/' + key, "PNG"));
    library.answer(QVFileManager::qvFormatResultPath(e1->fullName, e1->bucketId), 1.0f);
    drain();
    vc->setTableViewIsScrollAnimated(false, {});
    drain();
    int forKey = 0;
    for (const auto &r : library.requests.mid(asked)) forKey += r->cacheName == key ? 1 : 0;
    EXPECT_LE(forKey, 1);
    const int before = library.requests.size();
    vc->setTableViewIsScrollAnimated(false, {});
    drain();
    for (const auto &r : library.requests.mid(before)) EXPECT_NE(r->cacheName, key);
}

TEST_F(Recycle, KeysOfTheBinList) {
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers mods;
        QList<int> selected;
        std::function<void()> check;
    } cases[] = {
        {"Delete asks",
         Qt::Key_Delete,
         Qt::NoModifier,
         {1},
         [this] {
             ASSERT_NE(vc->confirmation(), nullptr);
             EXPECT_TRUE(vc->confirmation()->isVisible());
         }},
        {"Delete without a selection does nothing",
         Qt::Key_Delete,
         Qt::NoModifier,
         {},
         [this] { EXPECT_EQ(vc->confirmation(), nullptr); }},
        {"Ctrl+A selects every entry",
         Qt::Key_A,
         Qt::ControlModifier,
         {},
         [this] {
             EXPECT_EQ(vc->selectedRows().size(), 5);
             EXPECT_TRUE(vc->headerCheckBox()->isChecked());
         }},
        {"F5 reloads",
         Qt::Key_F5,
         Qt::NoModifier,
         {},
         [this] {
             EXPECT_EQ(fake.callCount(kList), 1);
             EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 0);
         }},
        {"Down moves the selection",
         Qt::Key_Down,
         Qt::NoModifier,
         {1},
         [this] { EXPECT_EQ(vc->selectedRows(), QList<int>{2}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open({page(0, 5, 5)});
        for (int r : c.selected) {
            vc->tableView()->setCurrentIndex(vc->model()->index(r, 0));
            vc->tableView()->selectionModel()->select(
                vc->model()->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        fake.clearCalls();
        fake.script(kList, page(0, 5, 5));
        vc->tableView()->setFocus();
        QTest::keyClick(vc->tableView(), Qt::Key(c.key), c.mods);
        drain();
        c.check();
        if (vc->confirmation()) vc->confirmation()->reject();
        drain();
        vc.reset();
    }
}

// Rows a little taller than the viewport with the paging band open, shorter than it with the band closed: the
// list comes to rest with its scroll bar and the last row reachable above the band.
TEST_F(Recycle, RowsThatFitOnlyWithoutThePagingBandSettle) {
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

// Emptying the bin and deleting for good say "Deleting, please wait..." and then "Done", one at a time, each
// once: the progress box has gone before "Done" shows, and the controller's own "Done" and the shared box's
// are one message.
TEST_F(Recycle, EmptyingAndDeletingForGoodShowOneMessageAtATime) {
    for (const bool emptying : {true, false}) {
        SCOPED_TRACE(emptying ? "emptying" : "deleting");
        open({page(0, 5, 5)});
        QVProgressBoxWidget box([this] { return static_cast<QWidget *>(vc.get()); });
        QVPrivateTools::setProgressBoxHost(&box);
        const auto onScreen = [&] {
            QStringList out;
            for (auto *o : vc->findChildren<appkit::ProgressOverlay *>())
                if (o->isVisible()) out << o->labelText();
            return out;
        };
        fake.script(kList, page(0, emptying ? 0 : 4, emptying ? 0 : 4));
        if (emptying) {
            fake.script(kEmpty, FakeAnswer().held());
            vc->emptyButton()->click();
        } else {
            fake.script(kDelete, FakeAnswer().held());
            click(cellPoint(0, 0, 16));
            vc->deleteButton()->click();
        }
        answerSheet("OK");
        const QString wait = QString::fromUtf8("Deleting, please wait\u2026");
        const QString done = QStringLiteral("Done");
        QStringList seen = onScreen();
        EXPECT_EQ(seen, QStringList{wait});
        // Every look at the screen: one message at most, each new one noted.
        bool oneAtATime = true;
        const auto look = [&] {
            const QStringList now = onScreen();
            if (now.size() > 1) oneAtATime = false;
            EXPECT_LE(now.size(), 1) << now.join(", ").toStdString();
            if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now.first())) seen << now.first();
            return now;
        };
        ASSERT_TRUE(fake.releaseHeld(emptying ? kEmpty : kDelete));
        // The answer comes through a worker thread, in its own time: the clock stands still until it is in
        // (the "please wait" box lets go).
        ASSERT_TRUE(spinUntil(
            [&] {
                look();
                return vc->heldProgressHUD() == nullptr;
            },
            30000));
        // From here on only the clock moves the messages: watched in small steps until "Done" has shown and
        // gone, and twice a notice's time beyond, so that a second message would be seen.
        int64_t quietMs = 0;
        for (int step = 0; step < 10000 && oneAtATime && quietMs < 2 * appkit::MessageQueue::kNoticeMs;
             ++step) {
            drain();
            const bool nothingShown = look().isEmpty();
            quietMs = seen.contains(done) && nothingShown ? quietMs + 4 : 0;
            clock.advance(4);
        }
        EXPECT_EQ(seen, (QStringList{wait, done}));
        EXPECT_TRUE(onScreen().isEmpty());
        QVPrivateTools::setProgressBoxHost(&prompts);
        vc.reset();
        drain();
        fake.clearCalls();
    }
}

namespace {
// The bin's fixture for a test of the window suite.
struct BinForWindowTests : Recycle {
    void TestBody() override {}
    using Recycle::open;
    using Recycle::SetUp;
    using Recycle::TearDown;
    using Recycle::vc;
};
}  // namespace

// Under a window manager (openbox): the restore and delete questions name the bin's window as theirs and
// stay over it after a click on it, which they keep from it; Escape gives the window back.
TEST(UnderWindowManager, TheBinsQuestionsStayOverItsWindow) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restore" : "delete");
        BinForWindowTests t;
        t.SetUp();
        t.open({page(0, 3, 3)});
        apptest::expectTiedToItsWindow(
            t.vc->tableView()->viewport(),
            [&]() -> QWidget * {
                if (restore)
                    t.vc->recycleSomeFilesAction(1);
                else
                    t.vc->deleteSomeFilesAction(1);
                return t.vc->confirmation();
            },
            true, restore ? QStringLiteral("bin-restore-question") : QStringLiteral("bin-delete-question"));
        t.TearDown();
    }
}
