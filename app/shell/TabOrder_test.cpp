// Tab goes through the controls of the secondary windows in reading order (row by row, left to right
// within a row), reaching every control that takes the focus by Tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

#include "appkit/Animations.h"
#include "hiddenspace/QVResetPasswordWindowController.h"
#include "mainwindow/QVMainWindowController.h"
#include "model/QVFileInfo.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareWindowController.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVSetWindowController.h"

namespace {

// Presses Tab through each secondary window and the main window, and compares the order of the
// visited controls with their places on screen. The test builds one window per case, tabRound
// collects the controls in the order the focus reaches them, and the geometry checks run over that
// list. nameOf only labels failures, falling back to the class name where a control has no object
// name. The windows share one fake framework and the session singletons, which are set before the
// first window and detached after the last.
QString nameOf(const QWidget *w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The controls Tab visits from the first one, once round.
QList<QWidget *> tabRound(QWidget *window) {
    QList<QWidget *> out;
    QWidget *first = nullptr;
    // The focus chain is a ring that also holds hidden, disabled and click-only widgets, hence the
    // conditions; coming back to the window itself means that none qualified.
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->window() == window) {
            first = w;
            break;
        }
    // An empty list then fails the caller's minimum count.
    if (first == nullptr) return out;
    first->setFocus(Qt::TabFocusReason);
    // Stops at the first control seen twice: A, B, C, A gives three entries. The limit of 60 ends
    // the walk in any case.
    for (int i = 0; i < 60; ++i) {
        QWidget *f = QApplication::focusWidget();
        if (f == nullptr || out.contains(f)) break;
        out.append(f);
        // The key goes to the control that has the focus. One that keeps Tab stays focused, ends
        // the walk on the next pass and fails the check below, unless it is the first.
        QTest::keyClick(f, Qt::Key_Tab);
    }
    // Round to the first again: no control keeps Tab for itself (a table moving between its cells).
    EXPECT_EQ(QApplication::focusWidget(), first)
        << (QApplication::focusWidget() ? nameOf(QApplication::focusWidget()).toStdString() : "none");
    return out;
}

}  // namespace

TEST(TabOrder, SecondaryWindowsGoRowByRowLeftToRight) {
    appkit::Animations::setEnabled(false);
    FakeFramework fake;
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    QVSingletonData::sharedManager().resetForTests();
    // Set after the reset so that it stands; the upload target's path uses the same id, 5.
    QVSingletonData::sharedManager().privateUserId = 5;
    // One window to check. make returns a new window that the loop owns, and atLeast is a lower
    // bound, so added controls do not break a case.
    struct Case {
        const char *window;
        std::function<QWidget *()> make;
        int atLeast;  // controls Tab reaches
        // A column at the left read first, top to bottom (the main window's navigation); null: none.
        std::function<QWidget *(QWidget *)> sidebar = nullptr;
    };
    const Case cases[] = {
        {"download folder",
         [] {
             auto *w = new QVSetWindowController;
             auto f = std::make_shared<QVFileInfo>();
             f->name = QStringLiteral("a.txt");
             w->contentViewController()->setHaveDownloadFiles({f}, [](const QString &) {});
             return static_cast<QWidget *>(w);
         },
         5},
        {"upload target",
         [] {
             auto *w = new QVSelectPathWindowController;
             w->contentViewController()->setupWithOperationType(0, {}, QVNasPathInfo::sharePath("/", 5),
                                                                [](const QVNasPathInfoPtr &) {});
             return static_cast<QWidget *>(w);
         },
         4},
        {"share dialog",
         [] {
             auto *w = new QVShareWindowController;
             auto *d = new QVShareCreateViewController;
             // The dialog's content is made by hand here, so its loading step is called before the
             // files are handed over.
             d->viewDidLoad();
             d->setupSharedFilesWithArray({std::make_shared<QVFileInfo>()});
             w->setContentViewController(d);
             return static_cast<QWidget *>(w);
         },
         4},
        {"hidden-space reset", [] { return static_cast<QWidget *>(new QVResetPasswordWindowController); }, 5},
        {"main window", [] { return static_cast<QWidget *>(new QVMainWindowController); }, 6,
         [](QWidget *w) -> QWidget * {
             return static_cast<QVMainWindowController *>(w)->contentViewController()->leftViewController();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        // Destroys the window at the end of each pass, while the framework is still attached.
        std::unique_ptr<QWidget> w(c.make());
        w->show();
        w->activateWindow();
        // Qt reports a focus widget only for the active window, so tabRound needs this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        apptest::drain();
        QList<QWidget *> round = tabRound(w.get());
        EXPECT_GE(round.size(), c.atLeast);
        if (QWidget *side = c.sidebar ? c.sidebar(w.get()) : nullptr) {
            // The column first, top to bottom; then the rest as it reads.
            int n = 0;
            while (n < round.size() && side->isAncestorOf(round[n])) ++n;
            // At least one control of the column has to come first; the loop after this makes sure
            // that the focus does not return to the column later.
            EXPECT_GT(n, 0);
            for (int i = n; i < round.size(); ++i)
                EXPECT_FALSE(side->isAncestorOf(round[i])) << nameOf(round[i]).toStdString();
            for (int i = 1; i < n; ++i)
                EXPECT_GT(round[i]->mapTo(w.get(), QPoint()).y(), round[i - 1]->mapTo(w.get(), QPoint()).y());
            // Drops the column, so its last control is not compared with the first one beside it.
            round = round.mid(n);
        }
        for (int i = 1; i < round.size(); ++i) {
            // Left edge at mid-height, so that controls of different heights line up: one at y
            // 100, 40 tall, and one at y 110, 20 tall, both give 120.
            const QPoint a = round[i - 1]->mapTo(w.get(), QPoint(0, round[i - 1]->height() / 2));
            const QPoint b = round[i]->mapTo(w.get(), QPoint(0, round[i]->height() / 2));
            // Centres up to 8 pixels apart count as one row. With 120 and 126, x has to grow; with
            // 120 and 130, y has to.
            const bool sameRow = std::abs(a.y() - b.y()) <= 8;
            EXPECT_TRUE(sameRow ? b.x() > a.x() : b.y() > a.y())
                << nameOf(round[i - 1]).toStdString() << " (" << a.x() << "," << a.y() << ") then "
                << nameOf(round[i]).toStdString() << " (" << b.x() << "," << b.y() << ")";
        }
    }
    // Held calls finish while the framework is still attached; it is a local of this test, so the
    // manager must let go of it before the return.
    fake.releaseAllHeld();
    apptest::drain();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    QVSingletonData::sharedManager().resetForTests();
}
