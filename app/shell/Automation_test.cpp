// The scripted driver of the program's windows: its step language, and a run over a small window of named
// controls (typed keys reach the field's own handlers, clicks only on enabled buttons, bounded waits, no
// typed or secret text in the report).
#include "shell/Automation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

#include "appkit/Animations.h"
#include "appkit/ProgressOverlay.h"
#include "views/ZRActiveSecureTextField.h"

namespace {

using automation::Step;

// Runs the parser alone, with no window or runner. A null `error` marks a script that must be
// accepted with exactly `steps` steps; otherwise the parser's message must contain the given part,
// so most cases leave its full wording free.
TEST(AutomationScript, ParsesStepsAndRefusesWhatItCannotDo) {
    struct Case {
        const char *text;
        const char *error;  // a part of the error, or null when the script is good
        int steps;
    };
    const Case cases[] = {
        {"", nullptr, 0},
        {"# only a comment\n\n   \n", nullptr, 0},
        {"timeout 30\nwait login.phone\nfill login.phone 13800000000\nclick login.signIn\nquit\n", nullptr,
         5},
        {"wait main.device Home NAS\nselect choice.devices Home NAS\nshot main.device /tmp/a b.png", nullptr,
         3},
        {"fill login.password pass # word", nullptr, 1},  // '#' inside a text is text
        {"gone main.device\n", nullptr, 1},
        {"wiat login.phone", "line 1: unknown step \"wiat\"", 0},
        {"wait", "line 1: wait needs a name", 0},
        {"\n\nfill login.phone", "line 3: fill needs a text", 0},
        {"click login.signIn now", "line 1: click takes nothing after login.signIn", 0},
        {"quit now", "line 1: quit takes nothing after quit", 0},
        {"timeout 0", "timeout takes 1 to 600 seconds", 0},
        {"timeout ten", "timeout takes 1 to 600 seconds", 0},
        {"shot main.device", "line 1: shot needs a text", 0},
        {"open files.list clip.mp4\nclose player.video", nullptr, 2},
        {"open files.list", "line 1: open needs a text", 0},
        {"close player.video now", "line 1: close takes nothing after player.video", 0},
        {"lacks files.list\n", "line 1: lacks needs a text", 0},
        {"select files.list a.txt\nopen files.list photo 1.jpg\nlacks files.list b.txt", nullptr, 3},
        {"count 3 /tmp/a b/*.jpg", nullptr, 1},
        {"count x /tmp/*", "line 1: count takes a number of files above 0", 0},
        {"count 0 /tmp/*", "line 1: count takes a number of files above 0", 0},
        {"count 3", "line 1: count needs a text", 0},
    };
    for (const Case &c : cases) {
        // The trace adds the script to any failure below, since the assertions' own place is the
        // same for every row of the table.
        SCOPED_TRACE(c.text);
        const automation::Script s = automation::parse(QString::fromUtf8(c.text));
        if (c.error == nullptr) {
            EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
            EXPECT_EQ(s.steps.size(), c.steps);
        } else {
            // For a refused script the number of steps is not compared, so the 0 in those rows
            // asserts nothing.
            EXPECT_TRUE(s.error.contains(QLatin1String(c.error))) << s.error.toStdString();
        }
    }
    const automation::Script s = automation::parse(QStringLiteral("\nwait main.device Home  NAS \nquit"));
    // Must stop the test on a mismatch, because the lines below index both steps.
    ASSERT_EQ(s.steps.size(), 2);
    EXPECT_EQ(s.steps[0].kind, Step::Kind::Wait);
    EXPECT_EQ(s.steps[0].name, QStringLiteral("main.device"));
    EXPECT_EQ(s.steps[0].text, QStringLiteral("Home  NAS"));
    EXPECT_EQ(s.steps[0].line, 2);
    EXPECT_EQ(s.steps[1].kind, Step::Kind::Quit);
}

// A window like the sign-in one: a phone field, a password box, a button enabled once both are filled, a
// message label and a list.
struct Window {
    // Has to stay the first member: the widgets below take its address as their parent while the
    // members are initialized in order. It also owns them, so nothing here deletes them.
    QWidget top;
    QLineEdit *phone = new QLineEdit(&top);
    ZRActiveSecureTextField *password = new ZRActiveSecureTextField(QRect(0, 40, 200, 30), 0, &top);
    QPushButton *signIn = new QPushButton(QStringLiteral("Sign in"), &top);
    QLabel *message = new QLabel(&top);
    QListWidget *list = new QListWidget(&top);
    int clicks = 0;
    // Stays -1 until the pointer enters a row, so that "no row" cannot be mistaken for row 0.
    int hoveredRow = -1;
    QString typedPhone;

    Window() {
        phone->setObjectName(QStringLiteral("login.phone"));
        password->setObjectName(QStringLiteral("login.password"));
        signIn->setObjectName(QStringLiteral("login.signIn"));
        message->setObjectName(QStringLiteral("login.message"));
        list->setObjectName(QStringLiteral("choice.devices"));
        signIn->setGeometry(0, 80, 100, 30);
        message->setGeometry(0, 120, 200, 20);
        list->setGeometry(0, 150, 200, 80);
        // "Home NAS" is row 1 on purpose of the checks that use it: a driver that simply took the
        // first row would give 0. Four spaces stand between name and state, as in the row texts
        // the driver reports.
        list->addItems({QStringLiteral("Office NAS    offline"), QStringLiteral("Home NAS    online")});
        // Enabled again only by an edit of the phone field; the password plays no part in it. A
        // script that never fills the phone therefore finds a visible but disabled button.
        signIn->setEnabled(false);
        // A view emits `entered` for plain pointer moves only with mouse tracking on; without it
        // hoveredRow would stay at -1 unless a button was held down.
        list->setMouseTracking(true);
        QObject::connect(list, &QAbstractItemView::entered, list,
                         [this](const QModelIndex &i) { hoveredRow = i.row(); });
        // QLineEdit emits `textEdited` for edits made by a user and not for setText(), so
        // typedPhone fills and the button wakes up only when the driver really sends keys to the
        // field.
        QObject::connect(phone, &QLineEdit::textEdited, phone, [this](const QString &t) {
            typedPhone = t;
            signIn->setEnabled(!t.isEmpty());
        });
        QObject::connect(signIn, &QPushButton::clicked, signIn, [this] {
            ++clicks;
            // The answer comes later, as from the network.
            QTimer::singleShot(300, message, [this] { message->setText(QStringLiteral("Wrong password")); });
        });
        top.resize(240, 240);
        top.show();
    }
};

// Parses and runs a whole script inside its constructor, so a finished object already holds the
// outcome to check. The hooks keep `this`, so the object must not be moved or copied while its
// runner lives.
struct ScriptRun {
    QStringList report;
    // -1 is neither success (0) nor kFailedExitCode (5), so it shows that `finish` was not called.
    int exitCode = -1;
    // Kept after the run so that a test can still ask failed(). Being the last member it is
    // destroyed first, while the report its hook writes to still exists.
    std::unique_ptr<automation::Runner> runner;

    explicit ScriptRun(const QString &script, QWidget *root) : ScriptRun(script, QList<QWidget *>{root}) {}
    // Here `roots` limits the search to the windows a test hands over, in place of the visible
    // top-level widgets, and `finish` stores the code in place of QCoreApplication::exit, which
    // would act on the application shared by the whole test program.
    ScriptRun(const QString &script, const QList<QWidget *> &roots) {
        const automation::Script s = automation::parse(script);
        // An EXPECT rather than an ASSERT, because a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor. A script with an error is reported and
        // the run still goes on.
        EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        automation::Runner::Hooks hooks;
        // Copies the list into the hook, since the runner asks for the windows again after the
        // constructor's argument is gone.
        hooks.roots = [roots] { return roots; };
        hooks.report = [this](const QString &line) { report << line; };
        hooks.finish = [this](int code) { exitCode = code; };
        runner = std::make_unique<automation::Runner>(s, hooks);
        runner->start();
        QElapsedTimer t;
        t.start();
        // An outer limit of 20 seconds on the whole run, independent of the script's own
        // `timeout`. It is shorter than the default step bound of 45 seconds, so a script that
        // relies on that default has to succeed or fail well before it.
        while (!runner->finished() && t.elapsed() < 20000) {
            // No event loop is running here, so this call is what lets the runner's timer fire,
            // along with the delayed answers the tests set up with QTimer. The short sleep keeps
            // the loop from using a full processor while nothing happens.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
    }
    QString all() const { return report.join(QLatin1Char('\n')); }
};

// A brief message still fading while the next one shows: both carry the name; the wait finds the one with
// its text, whichever comes first.
TEST(AutomationRunner, AWaitForATextTakesAnyWidgetOfTheNameThatShowsIt) {
    QWidget top;
    // Children are kept in the order they are created, so a search in that order meets "Done"
    // first. A wait that compared just the first match would never see the other text and would
    // fail after its 2 seconds.
    auto *older = new QLabel(QStringLiteral("Done"), &top);
    auto *newer = new QLabel(QStringLiteral("This file cannot be opened here."), &top);
    older->setObjectName(QStringLiteral("hud.brief"));
    newer->setObjectName(QStringLiteral("hud.brief"));
    newer->move(0, 40);
    top.show();
    ScriptRun run(QStringLiteral("timeout 2\nwait hud.brief cannot be opened here\nquit\n"), &top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_TRUE(run.all().contains(QLatin1String("hud.brief = \"This file cannot be opened here.\"")))
        << run.all().toStdString();
}

// A name with a path ("viewer/note") reaches only the widget inside the one named before it: a message on
// the window behind the viewer is not the viewer's.
TEST(AutomationRunner, ANamePathReachesOnlyTheWidgetInsideTheOneBefore) {
    QWidget main, viewer;
    main.setObjectName(QStringLiteral("main"));
    viewer.setObjectName(QStringLiteral("viewer"));
    // A level between the viewer and its button, so that the button can be named both through it
    // ("viewer/content/save") and past it ("viewer/save").
    auto *content = new QWidget(&viewer);
    content->setObjectName(QStringLiteral("content"));
    content->resize(200, 100);
    auto *behind = new QLabel(QStringLiteral("Picture saved: /home/a/sunset.png"), &main);
    behind->setObjectName(QStringLiteral("note"));
    auto *save = new QPushButton(QStringLiteral("Save"), content);
    save->setObjectName(QStringLiteral("save"));
    int saves = 0;
    QObject::connect(save, &QPushButton::clicked, [&saves] { ++saves; });
    main.show();
    viewer.show();
    struct Case {
        const char *script;
        const char *failure;  // null: the script runs through
    };
    // The label `note` exists only in `main` at this point, so both viewer paths to it must fail
    // although the bare name finds it. In the last script `gone main/save` succeeds at once: the
    // button is visible, but not inside `main`.
    const Case cases[] = {
        {"timeout 1\nwait note Picture saved\nquit\n", nullptr},
        {"timeout 1\nwait main/note Picture saved\nquit\n", nullptr},
        {"timeout 1\nwait viewer/note Picture saved", "FAIL line 2: wait viewer/note: no visible widget"},
        {"timeout 1\nwait viewer/content/note", "FAIL line 2: wait viewer/content/note: no visible widget"},
        {"timeout 1\nclick viewer/content/save\nclick viewer/save\ngone main/save\nquit\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Both windows are searched in every case, so a failure comes from the path in the name
        // and not from a window being left out.
        ScriptRun run(QString::fromLatin1(c.script), QList<QWidget *>{&main, &viewer});
        EXPECT_EQ(run.runner->failed(), c.failure != nullptr) << run.all().toStdString();
        if (c.failure) {
            EXPECT_TRUE(run.all().contains(QLatin1String(c.failure))) << run.all().toStdString();
        }
    }
    // One click through each of the two paths of the last script; the other scripts click nothing.
    EXPECT_EQ(saves, 2);
    // The viewer's own message, once it shows there.
    auto *own = new QLabel(QStringLiteral("Picture saved: /home/a/sunset (1).png"), content);
    own->setObjectName(QStringLiteral("note"));
    // A child created after its parent was shown stays hidden until it is shown itself, and the
    // wait below accepts only a visible widget.
    own->show();
    ScriptRun run(QStringLiteral("timeout 1\nwait viewer/content/note sunset (1).png\nquit\n"),
                  QList<QWidget *>{&main, &viewer});
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_TRUE(
        run.all().contains(QLatin1String("viewer/content/note = \"Picture saved: /home/a/sunset (1).png\"")))
        << run.all().toStdString();
}

// A message fading in when a picture is asked for: the picture waits until it is whole (a half-faded box is
// a ghost in the picture).
TEST(AutomationRunner, APictureWaitsForAMessageFadingIn) {
    // Sets up its runner by hand instead of through ScriptRun, because it needs a report hook that
    // reads the box's opacity at the moment the picture is reported, and a runner that starts
    // after the fade has begun.
    QWidget top;
    top.resize(300, 200);
    top.show();
    auto *box = new appkit::ProgressOverlay(&top);
    box->setObjectName(QStringLiteral("progress.overlay"));
    box->setLabelText(QStringLiteral("Reconnecting"));
    QTemporaryDir dir;
    // A value no opacity takes, so the last check also fails when no "saved to" line ever arrived.
    double seen = -1;
    automation::Runner::Hooks hooks;
    hooks.roots = [&top] { return QList<QWidget *>{&top}; };
    hooks.report = [&](const QString &line) {
        if (line.contains(QLatin1String("saved to"))) seen = box->opacity();
    };
    // Does nothing on purpose of leaving the application running; the loop below watches
    // finished() instead.
    hooks.finish = [](int) {};
    automation::Runner runner(
        automation::parse(QStringLiteral("timeout 5\nwait progress.overlay Reconnecting\n"
                                         "shot progress.overlay %1\nquit\n")
                              .arg(dir.filePath(QStringLiteral("box.png")))),
        hooks);
    // Animations are on just for the call that starts the fade. They are switched off again before
    // the first assertion, which can leave the function early, so the tests that follow are not
    // affected.
    appkit::Animations::setEnabled(true);  // off in these tests: on for this one
    box->showAnimated(true);
    appkit::Animations::setEnabled(false);
    // Guards the premise: if the box were already opaque here, the final check would hold without
    // any waiting by the `shot` step.
    ASSERT_LT(box->opacity(), 1.0);
    runner.start();
    QElapsedTimer t;
    t.start();
    while (!runner.finished() && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    EXPECT_FALSE(runner.failed());
    // A picture taken during the fade would have been reported with a value below 1.
    EXPECT_EQ(seen, 1.0);
}

// A button that shows only an icon reads as its picture while the icon draws, and as nothing when it does
// not (a theme icon that is not installed).
TEST(AutomationRunner, AnIconButtonReadsAsItsPicture) {
    QPushButton drawn, missing, worded(QStringLiteral("Open"));
    QPixmap p(32, 32);
    // The pixmap is 32 x 32 but the button's icon size is 20 x 20. The expected text has the 20s,
    // so what is reported is the size the icon is drawn at, not the size of its source.
    p.fill(Qt::red);
    drawn.setIcon(QIcon(p));
    drawn.setIconSize(QSize(20, 20));
    missing.setIcon(QIcon::fromTheme(QStringLiteral("no-such-icon-anywhere")));
    // Has both a text and an icon that draws; the text must win. None of the three buttons is ever
    // shown, so textOf() has to work on hidden widgets too.
    worded.setIcon(QIcon(p));
    EXPECT_EQ(automation::textOf(&drawn), QStringLiteral("picture 20 x 20"));
    EXPECT_EQ(automation::textOf(&missing), QString());
    EXPECT_EQ(automation::textOf(&worded), QStringLiteral("Open"));
}

// Goes through a sign-in from start to end, where the steps depend on each other: filling the
// phone enables the button, the click starts a 300 ms delay, and the following `wait` has to keep
// polling until the message changes.
TEST(AutomationRunner, TypesClicksWaitsAndReportsWithoutTheTexts) {
    Window w;
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("login.png"));
    ScriptRun run(QStringLiteral("timeout 10\n"
                                 "wait login.phone\n"
                                 "fill login.phone 13800000000\n"
                                 "fill login.password lantern-42\n"
                                 "click login.signIn\n"
                                 "wait login.message Wrong password\n"
                                 "select choice.devices Home NAS\n"
                                 "hover choice.devices Home NAS\n"
                                 "shot login.message %1\n"
                                 "quit\n")
                      .arg(shot),
                  &w.top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(w.typedPhone, QStringLiteral("13800000000"));  // through the field's own editing signal
    EXPECT_EQ(w.password->inputStr(), QStringLiteral("lantern-42"));
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(w.list->currentRow(), 1);
    EXPECT_EQ(w.hoveredRow, 1);
    EXPECT_TRUE(run.all().contains(QLatin1String("login.message = \"Wrong password\"")));
    // "lantern-42" has 7 letters, a dash and 2 digits, 10 characters in all. The report gives this
    // length in place of the text.
    EXPECT_TRUE(run.all().contains(QLatin1String("typed 10 characters into login.password")));
    EXPECT_TRUE(run.all().contains(QLatin1String("line 10: quit")));
    EXPECT_FALSE(run.all().contains(QLatin1String("lantern-42")));
    // The phone field is an ordinary one, yet its typed text must stay out of the report as well.
    EXPECT_FALSE(run.all().contains(QLatin1String("13800000000")));
    const QImage picture(shot);
    // The step names the 200 x 20 label, but the picture has the size of the whole 240 x 240
    // window. The comparison also shows that the file was written, since QImage loads a missing
    // file as a null image of size 0 x 0.
    EXPECT_EQ(picture.size(), w.top.size());
}

TEST(AutomationRunner, OpensARowByDoubleClickAndPressesKeys) {
    Window w;
    QList<int> opened;
    QObject::connect(w.list, &QAbstractItemView::doubleClicked, w.list,
                     [&](const QModelIndex &i) { opened << i.row(); });
    QList<QKeyCombination> keys;
    // Logs key presses together with their modifiers and lets them pass on by returning false.
    // Releases are not logged, so one `key` step should add one entry.
    struct KeyLog : QObject {
        QList<QKeyCombination> *keys;
        explicit KeyLog(QList<QKeyCombination> *k) : keys(k) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::KeyPress) *keys << static_cast<QKeyEvent *>(e)->keyCombination();
            return false;
        }
    } log(&keys);
    w.message->installEventFilter(&log);
    ScriptRun run(
        QStringLiteral(
            "open choice.devices Home NAS\nkey login.message Right\nkey login.message Ctrl+=\nquit\n"),
        &w.top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    // Comparing the whole list, not just its last entry, also rules out a second double click or
    // one on another row.
    EXPECT_EQ(opened, (QList<int>{1}));
    // Two entries exactly: "Ctrl+=" has to arrive as one press of "=" carrying the Control
    // modifier, with no separate press of the Control key.
    EXPECT_EQ(keys, (QList<QKeyCombination>{QKeyCombination(Qt::Key_Right),
                                            QKeyCombination(Qt::ControlModifier, Qt::Key_Equal)}));
    EXPECT_TRUE(run.all().contains(QLatin1String("open choice.devices row 1 = \"Home NAS    online\"")));
}

// "hover NAME" without a row moves the mouse onto the middle of the widget; the move goes to the widget on
// top there, as a real mouse's would (a player's overlay over its picture shows the bars).
TEST(AutomationRunner, HoverWithoutARowMovesTheMouseOntoTheWidgetOnTop) {
    QWidget top;
    auto *picture = new QWidget(&top);
    picture->setObjectName(QStringLiteral("videoView"));
    picture->setGeometry(10, 10, 200, 100);
    // Created after `picture` and covering it completely, so it lies on top at every point of it.
    auto *overlay = new QWidget(&top);
    overlay->setObjectName(QStringLiteral("overlay"));
    overlay->setGeometry(0, 0, 300, 200);
    top.resize(300, 200);
    top.show();
    // Installed on the application, so it sees the events of all widgets. The name check then
    // keeps just the moves delivered to the overlay; a move sent straight to `picture` would leave
    // the list empty.
    struct Moves : QObject {
        QList<QPoint> at;
        bool eventFilter(QObject *o, QEvent *e) override {
            if (e->type() == QEvent::MouseMove && o->objectName() == QLatin1String("overlay"))
                at << static_cast<QMouseEvent *>(e)->position().toPoint();
            return false;
        }
    } moves;
    qApp->installEventFilter(&moves);
    ScriptRun run(QStringLiteral("hover videoView\nquit\n"), &top);
    qApp->removeEventFilter(&moves);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    // QRect's centre is worked out in whole numbers from its edges. The picture spans x 10 to 209
    // and y 10 to 109, so the centre is (219 / 2, 119 / 2) = (109, 59). The overlay starts at (0,
    // 0), so the point is the same in its coordinates.
    EXPECT_EQ(moves.at, (QList<QPoint>{QPoint(109, 59)}));
    EXPECT_TRUE(run.all().contains(QLatin1String("line 1: hover videoView"))) << run.all().toStdString();
}

// A control hidden until the pointer comes near (a viewer's bar): "hover NAME" moves the mouse to where it
// shows, onto the widget on top there; the bar appears and can be clicked.
TEST(AutomationRunner, HoverOntoAHiddenControlMovesTheMouseWhereItShows) {
    QWidget top;
    auto *picture = new QWidget(&top);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setGeometry(0, 0, 300, 200);
    auto *button = new QPushButton(QStringLiteral("Save"), &top);
    button->setObjectName(QStringLiteral("bar.save"));
    button->setGeometry(100, 160, 80, 30);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, button, [&] { ++clicks; });
    top.resize(300, 200);
    top.show();
    // Hidden on its own while its window stays shown. It keeps its geometry, which gives the
    // driver a place to move to.
    button->hide();
    struct ShowsBar : QObject {
        QWidget *bar = nullptr;
        QList<QPoint> at;
        bool eventFilter(QObject *o, QEvent *e) override {
            if (e->type() == QEvent::MouseMove && o->objectName() == QLatin1String("picture")) {
                at << static_cast<QMouseEvent *>(e)->position().toPoint();
                // The button covers y 160 to 189, so a move to its middle at y 174 passes the 150
                // limit and brings it up. The `click` step then finds it visible.
                if (at.last().y() > 150) bar->show();
            }
            return false;
        }
    } shows;
    shows.bar = button;
    qApp->installEventFilter(&shows);
    ScriptRun run(QStringLiteral("timeout 30\nhover bar.save\nclick bar.save\nquit\n"), &top);
    qApp->removeEventFilter(&shows);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    // The middle of x 100 to 179 and y 160 to 189, halves dropped. The single move goes to
    // `picture`, because the button is still hidden when it is sent and so cannot be the widget on
    // top.
    EXPECT_EQ(shows.at, (QList<QPoint>{QPoint(139, 174)}));
    EXPECT_EQ(clicks, 1);
}

TEST(AutomationRunner, OpensHoversAndSelectsTableRowsAndPressesKeys) {
    QWidget top;
    auto *table = new QTableWidget(4, 2, &top);
    table->setObjectName(QStringLiteral("files.list"));
    table->setGeometry(0, 0, 300, 200);
    table->setMouseTracking(true);
    // Only column 0 gets items. The second column stays empty, and the report expected below ends
    // right after "entry 2", with nothing added for it.
    for (int r = 0; r < 4; ++r) table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("entry %1").arg(r)));
    auto *field = new QLineEdit(&top);
    field->setObjectName(QStringLiteral("files.nameEditor"));
    field->setGeometry(0, 210, 200, 24);
    top.resize(320, 260);
    top.show();
    int opened = -1, hovered = -1, returns = 0, escapes = 0;
    QObject::connect(table, &QAbstractItemView::doubleClicked, table,
                     [&](const QModelIndex &i) { opened = i.row(); });
    QObject::connect(field, &QLineEdit::returnPressed, field, [&] { ++returns; });
    // Escape on the field, and the pointer's moves over the rows, as a list's own filter sees them.
    struct Watch : QObject {
        // Set separately for each of the two watchers, so one filter type serves both the field's
        // keys and the table's pointer moves.
        std::function<void(QEvent *)> seen;
        bool eventFilter(QObject *, QEvent *e) override {
            seen(e);
            return false;
        }
    } keys, pointer;
    keys.seen = [&](QEvent *e) {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) ++escapes;
    };
    pointer.seen = [&](QEvent *e) {
        if (e->type() == QEvent::MouseMove)
            hovered = table->rowAt(static_cast<QMouseEvent *>(e)->position().toPoint().y());
    };
    field->installEventFilter(&keys);
    // The rows are drawn on the viewport and it, not the table, receives the mouse events. rowAt()
    // also expects viewport coordinates, so the position can be passed to it as it is.
    table->viewport()->installEventFilter(&pointer);
    ScriptRun run(QStringLiteral("timeout 5\n"
                                 "open files.list entry 2\n"
                                 "hover files.list entry 3\n"
                                 "select files.list entry 1\n"
                                 "key files.nameEditor Return\n"
                                 "key files.nameEditor Escape\n"
                                 "quit\n"),
                  &top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(hovered, 3);
    EXPECT_EQ(table->currentRow(), 1);
    // selectedRows() lists rows that are selected in every column, so 1 means that `select` took
    // row 1 as a whole and left no other row selected.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(run.all().contains(QLatin1String("open files.list row 2 = \"entry 2\"")))
        << run.all().toStdString();
    // A key it does not know, or a row that is not there, fails the step.
    ScriptRun bad(QStringLiteral("key files.nameEditor NoSuchKey\n"), &top);
    EXPECT_TRUE(bad.all().contains(QLatin1String("no such key"))) << bad.all().toStdString();
    ScriptRun missing(QStringLiteral("timeout 1\nopen files.list entry 9\n"), &top);
    EXPECT_TRUE(missing.all().contains(QLatin1String("no row contains"))) << missing.all().toStdString();
}

// A key pressed in a window that was behind: that window comes to the front first, so that a key of the
// window in front (here Ctrl+W, through the application's filter as the program's) closes it and not the
// window that was active.
TEST(AutomationRunner, AKeyGoesToTheWindowOfItsNameAsTheOneInFront) {
    struct CloseInFront : QObject {
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() != QEvent::KeyPress) return false;
            if (static_cast<QKeyEvent *>(e)->keyCombination() != (Qt::ControlModifier | Qt::Key_W))
                return false;
            // Closes whichever window is active and swallows the key, without looking at the
            // widget the key was sent to. That makes the outcome depend on the driver bringing the
            // right window to the front first.
            if (QWidget *w = QApplication::activeWindow()) w->close();
            return true;
        }
    } keys;
    qApp->installEventFilter(&keys);
    QWidget back, viewer;
    auto *page = new QLabel(QStringLiteral("photo.jpg"), &viewer);
    page->setObjectName(QStringLiteral("viewer.page"));
    back.setObjectName(QStringLiteral("back"));
    back.show();
    viewer.show();
    back.activateWindow();
    // activateWindow() is a request to the window system that may take effect later or not at all;
    // this call makes `back` the active window for the application at once.
    QApplication::setActiveWindow(&back);
    // Without this starting point the test would prove nothing, since `viewer` might already be in
    // front.
    ASSERT_EQ(QApplication::activeWindow(), &back);
    // `gone` holds because closing the viewer hides the label inside it. `wait back` names a root
    // window itself, so a search must consider the roots and not just their children.
    ScriptRun run(QStringLiteral("timeout 5\nkey viewer.page Ctrl+W\ngone viewer.page\nwait back\nquit\n"),
                  QList<QWidget *>{&back, &viewer});
    qApp->removeEventFilter(&keys);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_TRUE(back.isVisible());
}

TEST(AutomationRunner, AStepThatCannotBeDoneFailsWithinItsBound) {
    struct Case {
        const char *script;
        const char *failure;
    };
    // Cases that start with `timeout 1` fail after polling for a second; the others must fail at
    // once, because more waiting could not help. The password's message says just that the text
    // differs, while the label's quotes it. `await` has no name, hence "await :", and `count`
    // shows its number in the name's place.
    const Case cases[] = {
        {"timeout 1\nclick login.signIn", "FAIL line 2: click login.signIn: disabled"},
        {"timeout 1\nwait main.device", "FAIL line 2: wait main.device: no visible widget of that name"},
        {"timeout 1\nwait login.message Connected", "FAIL line 2: wait login.message: its text is \"\""},
        {"timeout 1\nwait login.password lantern", "FAIL line 2: wait login.password: its text differs"},
        {"timeout 1\ngone login.phone", "FAIL line 2: gone login.phone: still visible"},
        {"click login.message", "FAIL line 1: click login.message: not a button"},
        {"timeout 1\nselect choice.devices Attic", "FAIL line 2: select choice.devices: no row contains"},
        {"timeout 1\nhover choice.devices Attic", "FAIL line 2: hover choice.devices: no row contains"},
        {"hover login.message Attic", "FAIL line 1: hover login.message: not a table or list"},
        {"shot login.phone /nonexistent/dir/a.png", "FAIL line 1: shot login.phone: could not save"},
        {"timeout 1\nopen choice.devices Attic", "FAIL line 2: open choice.devices: no row contains"},
        {"open login.message x", "FAIL line 1: open login.message: not a table or list"},
        {"key login.message NoSuchKey", "FAIL line 1: key login.message: no such key"},
        {"timeout 1\nawait /nonexistent/qv-sign", "FAIL line 2: await : no file /nonexistent/qv-sign yet"},
        {"timeout 1\ncount 2 /nonexistent/*.jpg", "FAIL line 2: count 2: 0 files match /nonexistent/*.jpg"},
    };
    // One window serves every case, as none of these steps manages to change it. The button stays
    // disabled because no script here fills the phone.
    Window w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        QElapsedTimer t;
        t.start();
        ScriptRun run(QString::fromLatin1(c.script), &w.top);
        EXPECT_TRUE(run.runner->failed());
        EXPECT_EQ(run.exitCode, automation::kFailedExitCode);
        EXPECT_TRUE(run.all().contains(QLatin1String(c.failure))) << run.all().toStdString();
        // Far above the 1 second bounds, yet below the default 45, so a case without `timeout`
        // cannot get by through waiting.
        EXPECT_LT(t.elapsed(), 15000);
    }
}

// A row that cannot be chosen yet (a device not yet known to be the account's) is waited for: chosen once
// it can be, else the step fails within its bound and nothing was chosen.
TEST(AutomationRunner, SelectWaitsForARowThatCanBeChosen) {
    Window w;
    QListWidgetItem *home = w.list->item(1);
    // Leaves the row visible and enabled but not selectable, so its text is found and the step has
    // to tell "cannot be chosen" from "no row contains".
    home->setFlags(home->flags() & ~Qt::ItemIsSelectable);
    {
        ScriptRun run(QStringLiteral("timeout 1\nselect choice.devices Home NAS\n"), &w.top);
        EXPECT_TRUE(run.runner->failed());
        EXPECT_TRUE(
            run.all().contains(QLatin1String("FAIL line 2: select choice.devices: row 1 cannot be chosen")))
            << run.all().toStdString();
        EXPECT_NE(w.list->currentRow(), 1);
    }
    // Set up before the run, because ScriptRun's constructor returns only at the end of the
    // script. The timer fires while that constructor processes events, about 200 ms into the
    // `select` step.
    QTimer::singleShot(200, w.list, [home] { home->setFlags(home->flags() | Qt::ItemIsSelectable); });
    ScriptRun run(QStringLiteral("timeout 10\nselect choice.devices Home NAS\nquit\n"), &w.top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(w.list->currentRow(), 1);
}

// A test's sign from outside: the step waits until its file is there.
TEST(AutomationRunner, AwaitsAFileTheTestMakes) {
    Window w;
    QTemporaryDir dir;
    const QString sign = dir.filePath(QStringLiteral("link-cut"));
    // Even with a delay of 0 the timer needs events to be processed, so the file is created only
    // after the script has been started. Closing the file is left to its destructor.
    QTimer::singleShot(0, [sign] {
        QFile f(sign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    });
    ScriptRun run(QStringLiteral("timeout 10\nawait %1\nwait login.phone\nquit\n").arg(sign), &w.top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.all().contains(QStringLiteral("line 2: await %1").arg(sign)));
}

// Files that arrive one by one while the step waits: it goes on once N of them match, never counting
// partial files (dot names) or folders.
TEST(AutomationRunner, CountsTheFilesThatArrive) {
    Window w;
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("thumbs"));
    // mkpath() makes the missing parents too, so this one call creates `thumbs` and the folder in
    // it.
    ASSERT_TRUE(QDir().mkpath(sub + QStringLiteral("/folder")));
    const auto make = [&](const char *name) {
        QFile f(sub + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::WriteOnly);
    };
    // At the start only "a" counts. If the dot names were counted as well, there would be 3
    // matches at once; with the folder counted, 3 would be reached after "b" alone. In both cases
    // `made` would end below 2.
    ASSERT_TRUE(make(".part-a") && make(".part-b") && make("a"));
    int made = 0;
    QTimer arrivals;
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        // The first tick makes "b", the second "c", and later ticks do nothing, so the count ends
        // at exactly the 3 files the step asks for.
        if (made < 2) {
            ASSERT_TRUE(make(made++ == 0 ? "b" : "c"));
        }
    });
    arrivals.start(50);
    ScriptRun run(QStringLiteral("timeout 10\ncount 3 %1/*\nquit\n").arg(sub), &w.top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(run.all().contains(QStringLiteral("line 2: count 3 files match %1/*").arg(sub)))
        << run.all().toStdString();
}

// A file list on a model, a picture and a second window: a double click opens the row's entry in that
// window, whose close is the user's.
TEST(AutomationRunner, OpensARowByDoubleClickWaitsForAPictureAndClosesItsWindow) {
    QWidget top;
    auto *files = new QTableView(&top);
    files->setObjectName(QStringLiteral("files.list"));
    QStandardItemModel model;
    for (const char *name : {"docs", "notes.txt", "clip.mp4"}) model.appendRow(new QStandardItem(name));
    files->setModel(&model);
    files->setGeometry(0, 0, 300, 200);
    auto *picture = new QLabel(&top);
    picture->setObjectName(QStringLiteral("login.qrImage"));
    picture->setGeometry(0, 200, 60, 60);
    top.resize(300, 260);
    top.show();
    // A second top-level window, handed to the driver from the start but not shown until the
    // double click, so `wait player` depends on `open` having worked.
    QWidget player;
    player.setObjectName(QStringLiteral("player"));
    player.resize(100, 100);
    QStringList opened;
    QObject::connect(files, &QAbstractItemView::doubleClicked, files, [&](const QModelIndex &i) {
        opened << i.data().toString();
        player.show();
    });
    // The label is empty for the first 200 ms. `wait login.qrImage picture` therefore has to poll
    // until textOf() gives "picture 40 x 30", which contains the word.
    QTimer::singleShot(200, picture, [picture] {
        QPixmap p(40, 30);
        p.fill(Qt::black);
        picture->setPixmap(p);
    });
    ScriptRun run(QStringLiteral("timeout 10\nwait login.qrImage picture\nopen files.list clip\nwait player\n"
                                 "close player\ngone player\nquit\n"),
                  QList<QWidget *>{&top, &player});
    const QString all = run.all();
    EXPECT_FALSE(run.runner->failed()) << all.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    // The script asks for "clip", a part of the name, and gets row 2, counted from 0. The signal
    // arrives once, for that row alone.
    EXPECT_EQ(opened, QStringList{QStringLiteral("clip.mp4")});
    EXPECT_FALSE(player.isVisible());
    EXPECT_TRUE(all.contains(QLatin1String("login.qrImage = \"picture 40 x 30\""))) << all.toStdString();
    EXPECT_TRUE(all.contains(QLatin1String("open files.list row 2 = \"clip.mp4\""))) << all.toStdString();

    // A row that is not there, and a widget that is no list.
    for (const char *script : {"timeout 1\nopen files.list movie.mkv", "open login.qrImage clip"}) {
        SCOPED_TRACE(script);
        ScriptRun run(QString::fromLatin1(script), &top);
        EXPECT_TRUE(run.runner->failed());
        EXPECT_TRUE(run.all().contains(QLatin1String(
            std::strchr(script, '\n') ? "no row contains \"movie.mkv\"" : "not a table or list")))
            << run.all().toStdString();
    }
}

// A table like the file list: a row is made the selected one, a row is opened with a double click (as the
// view reports it), and a row taken out is waited for.
TEST(AutomationRunner, SelectsOpensAndWaitsForRowsOfATable) {
    QWidget top;
    QStandardItemModel model;
    for (const char *name : {"docs", "a.txt", "photo 1.jpg", "b.txt"}) {
        // Columns that draw themselves say what they show through a tooltip or an accessible text.
        auto *state = new QStandardItem;
        // These cells have no display text, so the row's text has to come from the tooltip and, in
        // the next column, from the accessible text. Row 1 then reads "a.txt    1 KB    state of
        // a.txt    Start", the string the script waits for.
        state->setToolTip(QStringLiteral("state of %1").arg(QString::fromUtf8(name)));
        auto *action = new QStandardItem;
        action->setData(QStringLiteral("Start"), Qt::AccessibleTextRole);
        model.appendRow({new QStandardItem(QString::fromUtf8(name)),
                         new QStandardItem(QStringLiteral("1 KB")), state, action});
    }
    auto *table = new QTableView(&top);
    table->setObjectName(QStringLiteral("files.list"));
    table->setModel(&model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setGeometry(0, 0, 300, 200);
    QStringList opened;
    // A double click reports the cell it hit, which may lie in any column; going to column 0 gives
    // the entry's name in each case.
    QObject::connect(table, &QAbstractItemView::doubleClicked, table,
                     [&](const QModelIndex &i) { opened << i.siblingAtColumn(0).data().toString(); });
    // Opening the photo takes "b.txt" out a little later, as an answer from the device would.
    QObject::connect(table, &QAbstractItemView::doubleClicked, table,
                     [&] { QTimer::singleShot(300, &model, [&] { model.removeRow(3); }); });
    top.resize(300, 200);
    top.show();

    ScriptRun run(QStringLiteral("timeout 10\n"
                                 "select files.list a.txt\n"
                                 "open files.list photo 1\n"
                                 "lacks files.list b.txt\n"
                                 "wait files.list a.txt    1 KB    state of a.txt    Start\n"
                                 "quit\n"),
                  &top);
    EXPECT_FALSE(run.runner->failed()) << run.all().toStdString();
    EXPECT_EQ(opened, QStringList{QStringLiteral("photo 1.jpg")});
    // Four rows less "b.txt". The removal comes 300 ms after the double click, so `lacks` first
    // sees the row and has to poll until it is gone.
    EXPECT_EQ(model.rowCount(), 3);
    // The report names each row acted on.
    EXPECT_TRUE(run.all().contains(QLatin1String("files.list row 1 = \"a.txt\""))) << run.all().toStdString();
    EXPECT_TRUE(run.all().contains(QLatin1String("open files.list row 2 = \"photo 1.jpg\"")));
    EXPECT_TRUE(run.all().contains(QLatin1String("files.list no longer shows \"b.txt\"")));

    // These run on the table as the first script left it. "docs" is still row 0, so `lacks` runs
    // out of time, and "attic" was never there.
    const struct {
        const char *script;
        const char *failure;
    } cases[] = {
        {"timeout 1\nopen files.list attic", "FAIL line 2: open files.list: no row contains \"attic\""},
        {"timeout 1\nlacks files.list docs",
         "FAIL line 2: lacks files.list: its text still contains \"docs\""},
        {"timeout 1\nselect files.list attic", "FAIL line 2: select files.list: no row contains"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ScriptRun bad(QString::fromLatin1(c.script), &top);
        EXPECT_TRUE(bad.runner->failed());
        EXPECT_TRUE(bad.all().contains(QLatin1String(c.failure))) << bad.all().toStdString();
    }
}

// Covers the start from the environment, with the runner looked for among the children of
// `parent`: none may be left behind when the variable is unset or its script is refused.
TEST(AutomationRunner, OffWithoutTheVariableAndRefusesABadScript) {
    qunsetenv(automation::kScriptVariable);
    QObject parent;
    // True without a runner: an unset variable is the normal case, not an error, so a caller can
    // treat false as a script that was asked for and could not be used.
    EXPECT_TRUE(automation::startFromEnvironment(&parent));
    EXPECT_TRUE(parent.findChildren<automation::Runner *>().isEmpty());

    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.txt"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("wait\n");
    // Closing writes out the buffered text, so that startFromEnvironment() reads the line when it
    // opens the file by its path.
    f.close();
    // The two ways to be refused: a file that is there but does not parse, since `wait` has no
    // name, and a file that cannot be opened.
    for (const QString &path : {bad, dir.filePath(QStringLiteral("missing.txt"))}) {
        qputenv(automation::kScriptVariable, path.toLocal8Bit());
        EXPECT_FALSE(automation::startFromEnvironment(&parent));
        EXPECT_TRUE(parent.findChildren<automation::Runner *>().isEmpty());
    }
    // The environment belongs to the whole process, so the variable is cleared again for whatever
    // runs after this test.
    qunsetenv(automation::kScriptVariable);
}

}  // namespace
