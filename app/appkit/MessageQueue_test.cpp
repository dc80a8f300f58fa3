// One message at a time per window, driven through the controllers' own overlay calls and the shared box,
// on the fake scheduler's time.
#include "appkit/MessageQueue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "appkit/Animations.h"
#include "appkit/Make.h"
#include "appkit/ProgressOverlay.h"
#include "appkit/TextFit.h"
#include "jobs/QVJob.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/QVProgressBoxWidget.h"

namespace {

using appkit::MessageQueue;
using appkit::ProgressOverlay;

void drainDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A long operation as the job layer makes it: one result, then (maybe) gone.
class Job : public QObject {
    Q_OBJECT
  Q_SIGNALS:
    void result(qint64 code, QString text);
};

// A window with two controllers side by side, as the main window holds its lists.
struct Window {
    plat::FakeScheduler clock;
    QMainWindow window;
    BaseViewController *left = appkit::make<BaseViewController>();
    BaseViewController *right = appkit::make<BaseViewController>();
    Window() {
        auto *content = new QWidget;
        auto *l = new QHBoxLayout(content);
        l->addWidget(left);
        l->addWidget(right);
        window.setCentralWidget(content);
        window.resize(800, 500);
        window.show();
    }
    MessageQueue *queue() { return MessageQueue::of(&window); }
    // The texts of the boxes on screen anywhere in the window.
    QStringList onScreen() const {
        QStringList out;
        for (auto *o : window.findChildren<ProgressOverlay *>())
            if (o->isVisible()) out << o->labelText();
        return out;
    }
};

TEST(MessageQueue, EachWindowHasOneQueueForAllItsViews) {
    Window w;
    EXPECT_EQ(MessageQueue::of(w.left), MessageQueue::of(w.right));
    EXPECT_EQ(MessageQueue::of(w.left), w.queue());
    QWidget other;
    EXPECT_NE(MessageQueue::of(&other), w.queue());
    EXPECT_EQ(MessageQueue::of(nullptr), nullptr);
}

// Posted together from two views of one window: one after the other, each for its whole time, never two on
// screen, also while the first fades out.
TEST(MessageQueue, TwoMessagesPostedTogetherComeOneAfterTheOtherEachItsWholeTime) {
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        appkit::Animations::setEnabled(animated);
        Window w;
        w.left->showProgressHUDAutoDismissWithOnlyInfo("Folder created");
        w.right->showProgressHUDAutoDismissWithOnlyInfo("Renamed");
        QMap<QString, int64_t> firstSeen, lastSeen;
        for (int64_t t = 0; t <= 5000; t += 4) {
            const QStringList now = w.onScreen();
            ASSERT_LE(now.size(), 1) << "at " << t << " ms: " << now.join(", ").toStdString();
            for (const QString &s : now) {
                if (!firstSeen.contains(s)) firstSeen[s] = t;
                lastSeen[s] = t;
            }
            w.clock.advance(4);
        }
        ASSERT_EQ(firstSeen.keys(), (QList<QString>{"Folder created", "Renamed"}));
        EXPECT_EQ(firstSeen["Folder created"], 0);
        EXPECT_GE(lastSeen["Folder created"], MessageQueue::kNoticeMs - 4);
        EXPECT_GT(firstSeen["Renamed"], lastSeen["Folder created"]);
        EXPECT_GE(lastSeen["Renamed"] - firstSeen["Renamed"], MessageQueue::kNoticeMs - 4);
        EXPECT_TRUE(w.onScreen().isEmpty());
        drainDeletes();
        EXPECT_TRUE(w.window.findChildren<ProgressOverlay *>().isEmpty());
    }
    appkit::Animations::setEnabled(false);
}

// A newer message of the same kind takes the older one's place: on screen at once and for its whole time
// when the older one was shown, in the older one's turn when it was waiting.
TEST(MessageQueue, ANewerMessageOfTheSameKindReplacesTheOlder) {
    struct Case {
        const char *name;
        bool olderOnScreen;
    };
    for (const Case c : {Case{"shown", true}, Case{"waiting", false}}) {
        SCOPED_TRACE(c.name);
        Window w;
        if (!c.olderOnScreen) w.left->showProgressHUDAutoDismissWithOnlyInfo("Copied");
        w.left->showProgressHUDAutoDismissWithOnlyInfo("Network lost", "network");
        w.right->showProgressHUDAutoDismissWithOnlyInfo("Moved");
        w.clock.advance(500);
        w.right->showProgressHUDAutoDismissWithOnlyInfo("Network back", "network");
        drainDeletes();
        const int boxes = c.olderOnScreen ? 2 : 3;  // the older one is gone from the window
        EXPECT_EQ(w.window.findChildren<ProgressOverlay *>().size(), boxes);
        QStringList waiting;
        for (auto *b : w.queue()->waiting()) waiting << b->labelText();
        if (c.olderOnScreen) {
            EXPECT_EQ(w.onScreen(), QStringList{"Network back"});
            EXPECT_EQ(waiting, QStringList{"Moved"});
            w.clock.advance(MessageQueue::kNoticeMs - 1);
            EXPECT_EQ(w.onScreen(), QStringList{"Network back"});
            w.clock.advance(1);
            EXPECT_EQ(w.onScreen(), QStringList{"Moved"});
        } else {
            EXPECT_EQ(w.onScreen(), QStringList{"Copied"});
            EXPECT_EQ(waiting, (QStringList{"Network back", "Moved"}));
        }
    }
}

// The same text twice is one message (the recycle bin's own notice and the shared box's both say "Done").
TEST(MessageQueue, TheSameTextFromTheControllerAndTheSharedBoxIsOneMessage) {
    Window w;
    QVProgressBoxWidget box([&] { return static_cast<QWidget *>(&w.window); });
    w.left->showProgressHUDAutoDismissWithLoadingInfo("Done");
    box.showBox(w.left, false, "Done", QVProgressBoxWidget::ModeText, 1000);
    EXPECT_EQ(w.onScreen(), QStringList{"Done"});
    EXPECT_TRUE(w.queue()->waiting().isEmpty());
    w.clock.advance(1000);
    EXPECT_TRUE(w.onScreen().isEmpty());
}

// "Please wait" stays until it is hidden, whatever the time; the notices wait for it. (Emptying the recycle
// bin: "Deleting, please wait...", then "Done", never both.)
TEST(MessageQueue, ANoticeWaitsForAPleaseWaitOverlay) {
    Window w;
    QVProgressBoxWidget box([&] { return static_cast<QWidget *>(&w.window); });
    w.left->showProgressHUDWithProgerssWithInfo("Deleting, please wait...", QString(), nullptr);
    w.left->myProgressTaskWithProgress(0.5f);
    box.showBox(w.left, false, "Done", QVProgressBoxWidget::ModeText, 1000);
    w.right->showProgressHUDAutoDismissWithOnlyInfo("Copied");
    w.clock.advance(60'000);
    EXPECT_EQ(w.onScreen(), QStringList{"Deleting, please wait..."});
    w.left->hideProgressHUDWithProgressWithInfo();
    EXPECT_EQ(w.onScreen(), QStringList{"Done"});
    w.clock.advance(999);
    EXPECT_EQ(w.onScreen(), QStringList{"Done"});
    w.clock.advance(1);
    EXPECT_EQ(w.onScreen(), QStringList{"Copied"});
    w.clock.advance(MessageQueue::kNoticeMs);
    EXPECT_TRUE(w.onScreen().isEmpty());
}

// With fades: a wait hidden while it still fades in, and a notice posted while it fades out (the road of a
// quick copy: "Copying...", then "Done" at once). The wait goes, the notice comes, never both.
TEST(MessageQueue, ANoticePostedWhileAWaitFadesOutComesOnceItHasGone) {
    appkit::Animations::setEnabled(true);
    Window w;
    w.left->showProgressHUDWithProgerssWithInfo("Copying...", "Cancel", [] {});
    w.clock.advance(20);
    w.left->hideProgressHUDWithProgressWithInfo();
    w.left->showProgressHUDAutoDismissWithOnlyInfo("Done");
    bool doneSeen = false;
    for (int t = 0; t < 3000; t += 4) {
        const QStringList now = w.onScreen();
        ASSERT_LE(now.size(), 1) << t;
        if (now == QStringList{"Done"}) doneSeen = true;
        w.clock.advance(4);
    }
    EXPECT_TRUE(doneSeen);
    EXPECT_EQ(w.queue()->current(), nullptr);
    EXPECT_EQ(w.queue()->heldCount(), 0);
    appkit::Animations::setEnabled(false);
}

// A wait that comes while a notice is on screen takes the window; the notice comes back afterwards for its
// whole time. Of two waits the newer is on screen, the older one again once the newer ends.
TEST(MessageQueue, WaitsTakeTheWindowAndTheNewestIsOnScreen) {
    Window w;
    w.right->showProgressHUDAutoDismissWithOnlyInfo("Renamed");
    w.clock.advance(1500);
    w.left->showProgressHUDWithInfo("Creating folder...");
    EXPECT_EQ(w.onScreen(), QStringList{"Creating folder..."});
    w.right->showProgressHUDWithProgerssWithInfo("Moving, please wait...", "Cancel", [] {});
    EXPECT_EQ(w.onScreen(), QStringList{"Moving, please wait..."});
    EXPECT_EQ(w.queue()->heldCount(), 2);
    w.clock.advance(10'000);
    w.right->myProgressTaskWithProgress(1.0f);  // the move ends
    EXPECT_EQ(w.onScreen(), QStringList{"Creating folder..."});
    w.left->hideProgressHUD();
    EXPECT_EQ(w.onScreen(), QStringList{"Renamed"});
    w.clock.advance(MessageQueue::kNoticeMs - 1);
    EXPECT_EQ(w.onScreen(), QStringList{"Renamed"});
    w.clock.advance(1);
    EXPECT_TRUE(w.onScreen().isEmpty());
    EXPECT_EQ(w.queue()->current(), nullptr);
}

// A hold for the life of a job ends with the job's result, or with the job itself; a notice posted meanwhile
// comes after it.
TEST(MessageQueue, AHoldEndsWithItsJobsResultOrItsDestruction) {
    enum class End { Result, Destroyed, DestroyedWithoutResultSignal };
    for (const End end : {End::Result, End::Destroyed, End::DestroyedWithoutResultSignal}) {
        SCOPED_TRACE(int(end));
        Window w;
        std::unique_ptr<QObject> job(end == End::DestroyedWithoutResultSignal ? new QObject : new Job);
        QPointer<ProgressOverlay> box = w.left->showProgressHUDWhile(job.get(), "Moving, please wait...");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->parentWidget(), w.left);
        w.right->showProgressHUDAutoDismissWithOnlyInfo("Moved");
        w.clock.advance(30'000);
        EXPECT_EQ(w.onScreen(), QStringList{"Moving, please wait..."});
        if (end == End::Result) {
            Q_EMIT static_cast<Job *>(job.get())->result(0, QString());
        } else {
            job.reset();
        }
        drainDeletes();
        EXPECT_TRUE(box.isNull());
        EXPECT_EQ(w.onScreen(), QStringList{"Moved"});
        EXPECT_EQ(w.queue()->heldCount(), 0);
        // A late second result or the job's end afterwards changes nothing.
        if (end == End::Result) {
            Q_EMIT static_cast<Job *>(job.get())->result(1, QStringLiteral("late"));
            job.reset();
        }
        EXPECT_EQ(w.onScreen(), QStringList{"Moved"});
    }
}

TEST(MessageQueue, AHoldOnTheWindowGoesOverItsContent) {
    Window w;
    Job job;
    ProgressOverlay *box = w.queue()->holdWhile(&job, "Please wait...");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), w.window.centralWidget());
    EXPECT_EQ(w.queue()->current(), box);
    Q_EMIT job.result(0, QString());
    EXPECT_EQ(w.queue()->current(), nullptr);
}

// The shared box's waiting box that closes with a text: that text is on screen at once for its time, then
// what waited.
TEST(MessageQueue, TheSharedBoxsClosingTextComesFirstForItsTime) {
    Window w;
    QVProgressBoxWidget box([&] { return static_cast<QWidget *>(&w.window); });
    box.showBox(nullptr, false, "Reconnecting...", QVProgressBoxWidget::ModeIndeterminate, -1);
    w.left->showProgressHUDAutoDismissWithOnlyInfo("Copied");
    EXPECT_EQ(w.onScreen(), QStringList{"Reconnecting..."});
    box.finishBox("Reconnecting failed", 1000);
    EXPECT_EQ(w.onScreen(), QStringList{"Reconnecting failed"});
    w.clock.advance(1000);
    EXPECT_EQ(w.onScreen(), QStringList{"Copied"});
}

// Windows do not wait for each other.
TEST(MessageQueue, TwoWindowsShowTheirMessagesAtTheSameTime) {
    plat::FakeScheduler clock;
    std::unique_ptr<BaseViewController> a(appkit::make<BaseViewController>());
    std::unique_ptr<BaseViewController> b(appkit::make<BaseViewController>());
    a->show();
    b->show();
    a->showProgressHUDAutoDismissWithOnlyInfo("one");
    b->showProgressHUDAutoDismissWithOnlyInfo("two");
    EXPECT_TRUE(a->findChild<ProgressOverlay *>()->isVisible());
    EXPECT_TRUE(b->findChild<ProgressOverlay *>()->isVisible());
}

// A job a test ends when it likes.
class EndedByHand final : public QVJob {
  public:
    void end(int64_t code, const QString &text) { finish(code, text); }

  protected:
    void doStart() override {}
};

// A request's job drives its window (the transfer requests do so): the waiting box with its words while the
// job runs, then a failure's words on a sheet of the window, whole however long and however narrow the
// view that asked, until it is closed; a success leaves nothing on screen.
TEST(MessageQueue, AJobsBoxStaysWhileItRunsAndItsFailureIsASheetUntilClosed) {
    const QString refusal = QStringLiteral(
        "This transfer cannot be stored: the transfer list "
        "/root/.local/share/data/qvnas/tessera/QVTaskDatabase/eb7264c1d0a94f3e8b2a5c6d7e8f9012.sqlite cannot "
        "be opened or written (Permission denied).");
    const struct {
        const char *what;
        int64_t code;
        QString text;
    } cases[] = {
        {"success", 0, QString()},
        {"failure", 120000, QStringLiteral("Operation failed")},
        {"a long refusal", 120000, refusal},
    };
    const bool animated = appkit::Animations::enabled();
    appkit::Animations::setEnabled(false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        w.left->setFixedWidth(200);  // the narrow column that asks for an upload
        auto *job = new EndedByHand;
        job->start();
        w.left->showJobProgress(job, "Processing…");
        EXPECT_EQ(w.onScreen(), QStringList{"Processing…"});
        job->end(c.code, c.text);
        drainDeletes();
        EXPECT_EQ(w.onScreen(), QStringList{});
        const auto sheets = [&] {
            QList<QMessageBox *> out;
            for (auto *b : w.window.findChildren<QMessageBox *>(QStringLiteral("job.failed")))
                if (b->isVisible()) out << b;
            return out;
        };
        if (c.text.isEmpty()) {
            EXPECT_TRUE(sheets().isEmpty());
            continue;
        }
        ASSERT_EQ(sheets().size(), 1);
        QMessageBox *sheet = sheets().first();
        EXPECT_EQ(sheet->text(), c.text);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // All of it is drawn: no text of the sheet has less room than it needs, and the sheet fits the
        // screen.
        for (const appkit::CutText &cut : appkit::findCutText(sheet))
            ADD_FAILURE() << cut.where.toStdString() << " \"" << cut.text.toStdString() << "\" needs "
                          << cut.needs.width() << "x" << cut.needs.height() << ", has " << cut.has.width()
                          << "x" << cut.has.height();
        EXPECT_LE(sheet->width(), sheet->screen()->availableGeometry().width());
        // It does not go by itself.
        w.clock.advance(60000);
        drainDeletes();
        ASSERT_EQ(sheets().size(), 1);
        QTest::keyClick(sheet, Qt::Key_Return);
        drainDeletes();
        EXPECT_TRUE(sheets().isEmpty());
    }
    appkit::Animations::setEnabled(animated);
}

}  // namespace

#include "MessageQueue_test.moc"
