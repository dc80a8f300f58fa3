/*
 * Runs a small line-based script against the program's own widgets: it waits for texts, fills
 * fields, clicks, sends keys and saves pictures. startFromEnvironment() reads the script, parse()
 * checks all of it before the first step acts, and a Runner then takes the steps in order. A timer
 * drives Runner::poll(), which hands the current step to tryStep() again and again until it
 * succeeds, ends the run or outlasts its time bound. Widgets are looked up by object name afresh
 * at each try, so no widget pointer is kept between polls. Hooks supply the windows to search, the
 * report lines and the way to end the program.
 */
#include "shell/Automation.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "appkit/ProgressOverlay.h"
#include "platform/Log.h"
#include "views/ZRActiveSecureTextField.h"

namespace automation {

namespace {

constexpr int kPollMs = 100;
// In milliseconds, while kMaxBoundSeconds is in seconds: 45000 gives a step 45 s unless the script
// has a timeout step before it.
constexpr int kDefaultBoundMs = 45000;
constexpr int kMaxBoundSeconds = 600;

// One row of the script's grammar. parse() checks a line against the three flags before it looks
// at the meaning of any value. A kind with allowsText but without needsText takes an optional
// text, as wait and hover do.
struct Word {
    const char *word;
    Step::Kind kind;
    bool needsName;
    bool needsText;
    bool allowsText;
};

// needsText must go together with allowsText, or parse() would refuse the line both with and
// without a text. For count the name column is the number and the text is the file pattern;
// parse() and tryStep() both rely on that.
const Word kWords[] = {
    {"timeout", Step::Kind::Timeout, false, true, true}, {"wait", Step::Kind::Wait, true, false, true},
    {"gone", Step::Kind::Gone, true, false, false},      {"lacks", Step::Kind::Lacks, true, true, true},
    {"fill", Step::Kind::Fill, true, true, true},        {"select", Step::Kind::Select, true, true, true},
    {"open", Step::Kind::Open, true, true, true},        {"click", Step::Kind::Click, true, false, false},
    {"shot", Step::Kind::Shot, true, true, true},        {"quit", Step::Kind::Quit, false, false, false},
    {"key", Step::Kind::Key, true, true, true},          {"close", Step::Kind::Close, true, false, false},
    {"hover", Step::Kind::Hover, true, false, true},     {"await", Step::Kind::Await, false, true, true},
    {"count", Step::Kind::Count, true, true, true},
};

// The reverse lookup in the same table, so a failure names the step with the word the script used.
const char *wordOf(Step::Kind k) {
    for (const Word &w : kWords)
        if (w.kind == k) return w.word;
    return "?";
}

// Splits off the first blank-separated word.
QString takeWord(QString *rest) {
    // Splits at a blank and not at a tab. From "fill NAME two words" the first call returns "fill"
    // and leaves "NAME two words"; the second returns "NAME" and leaves "two words". Blanks inside
    // the remaining text are kept.
    const QString s = rest->trimmed();
    const qsizetype sp = s.indexOf(QLatin1Char(' '));
    if (sp < 0) {
        *rest = QString();
        return s;
    }
    *rest = s.mid(sp + 1).trimmed();
    return s.left(sp);
}

// A line edit is returned as it is, even when disabled or hidden; only fields found further down
// are filtered. That is why the fill step still checks the result for being enabled and writable.
QLineEdit *fieldIn(QWidget *w) {
    if (auto *le = qobject_cast<QLineEdit *>(w)) return le;
    for (QLineEdit *le : w->findChildren<QLineEdit *>())
        if (le->isVisible() && le->isEnabled()) return le;
    return nullptr;
}

// The first of the view's top rows whose first column contains `text`.
QModelIndex rowOf(const QAbstractItemView *view, const QString &text) {
    const QAbstractItemModel *m = view->model();
    if (m == nullptr) return {};
    // Goes through the rows directly under the view's root index and not into children of a tree's
    // rows. The comparison is case-sensitive, and an invalid index means no row matched.
    for (int i = 0; i < m->rowCount(view->rootIndex()); ++i) {
        const QModelIndex at = m->index(i, 0, view->rootIndex());
        if (at.data().toString().contains(text)) return at;
    }
    return {};
}

// A double click as a hand makes it: press, release, double click, release, in the row's middle.
void doubleClick(QAbstractItemView *view, const QModelIndex &index) {
    // Scrolling has to come first: visualRect() gives the row's place in the viewport as it is
    // scrolled now, and a row out of sight would put the click outside of it.
    view->scrollTo(index);
    const QPointF at = view->visualRect(index).center();
    const QPointF global = view->viewport()->mapToGlobal(at);
    const QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
    for (const QEvent::Type t : types) {
        // The buttons of a mouse event are those still held after it, so a release of the left
        // button reports none.
        const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(t, at, global, Qt::LeftButton, held, Qt::NoModifier);
        // Item views take mouse input on their viewport, and visualRect() is in viewport
        // coordinates, so the events go there and not to the view itself.
        QCoreApplication::sendEvent(view->viewport(), &e);
    }
}

void typeInto(QLineEdit *field, const QString &text) {
    // As the click into a field of a window in the background does: its window becomes the active one, so
    // the field has the focus even after another window closed.
    QApplication::setActiveWindow(field->window());
    field->setFocus(Qt::OtherFocusReason);
    // The old content is selected and deleted first, so the text replaces what was there. Key
    // events are used in place of setText() so that the field handles the input as typing, with
    // its validator and its textEdited signal.
    field->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &del);
    for (const QChar c : text) {
        // The key code is 0 because the line edit inserts the event's text, not its key. Each
        // QChar is sent as its own press and release.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QCoreApplication::sendEvent(field, &release);
    }
}

// The widgets NAME names in `root` (root too), in the tree's order: an object name, or object names '/'
// apart, each inside the one before ("ZRNewPhotoController/progress.overlay": a message on the viewer, not
// one on the window behind it). Every widget on the way is visible; the last one too unless `hiddenToo`.
QList<QWidget *> namedIn(QWidget *root, const QString &name, bool hiddenToo) {
    const QStringList parts = name.split(QLatin1Char('/'));
    // Holds the matches of the path so far. For "A/b" the first round collects the visible widgets
    // named A and the second replaces them with the widgets named b at any depth below those.
    QList<QWidget *> at{root};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        QList<QWidget *> next;
        const auto take = [&](QWidget *w) {
            // The same widget can be reached twice when two matches of the previous part lie
            // inside each other, hence the check for duplicates. isVisible() is also false when a
            // parent is hidden.
            if ((w->isVisible() || (last && hiddenToo)) && !next.contains(w)) next.append(w);
        };
        for (QWidget *w : at) {
            // findChildren() does not return the widget it is called on, so the root is compared
            // by hand, and only for the first part: later parts must lie inside the one before.
            if (i == 0 && w->objectName() == parts[i]) take(w);
            for (QWidget *c : w->findChildren<QWidget *>(parts[i])) take(c);
        }
        at = next;
    }
    return at;
}

}  // namespace

// Stops at the first bad line and sets the error; the steps read before it stay in the result, so
// a caller must look at the error before using them. Trimming also removes the carriage return of
// a Windows line ending.
Script parse(const QString &text) {
    Script out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString rest = lines[i];
        const qsizetype hash = rest.indexOf(QLatin1Char('#'));
        // A '#' starts a comment only when nothing but blanks stands before it, so "wait NAME #3"
        // keeps "#3" as its text.
        if (hash >= 0 && rest.left(hash).trimmed().isEmpty()) rest.clear();  // a comment line
        rest = rest.trimmed();
        if (rest.isEmpty()) continue;
        // Counted from 1 with blank and comment lines included, so a reported number is the one an
        // editor shows.
        const int lineNo = static_cast<int>(i + 1);
        const QString word = takeWord(&rest);
        const Word *known = nullptr;
        for (const Word &w : kWords)
            if (word == QLatin1String(w.word)) known = &w;
        if (known == nullptr) {
            out.error = QStringLiteral("line %1: unknown step \"%2\"").arg(lineNo).arg(word);
            return out;
        }
        Step s;
        s.kind = known->kind;
        s.line = lineNo;
        if (known->needsName) {
            s.name = takeWord(&rest);
            if (s.name.isEmpty()) {
                out.error = QStringLiteral("line %1: %2 needs a name").arg(lineNo).arg(word);
                return out;
            }
        }
        s.text = rest;
        if (known->needsText && s.text.isEmpty()) {
            out.error = QStringLiteral("line %1: %2 needs a text").arg(lineNo).arg(word);
            return out;
        }
        if (!known->allowsText && !s.text.isEmpty()) {
            out.error = QStringLiteral("line %1: %2 takes nothing after %3")
                            .arg(lineNo)
                            .arg(word, s.name.isEmpty() ? word : s.name);
            return out;
        }
        if (s.kind == Step::Kind::Count) {
            bool ok = false;
            const int n = s.name.toInt(&ok);
            if (!ok || n <= 0) {
                out.error = QStringLiteral("line %1: count takes a number of files above 0").arg(lineNo);
                return out;
            }
        }
        if (s.kind == Step::Kind::Timeout) {
            bool ok = false;
            const int seconds = s.text.toInt(&ok);
            // Accepts 1 to 600, so tryStep() can set the bound from the text without a further
            // check.
            if (!ok || seconds <= 0 || seconds > kMaxBoundSeconds) {
                out.error = QStringLiteral("line %1: timeout takes 1 to %2 seconds")
                                .arg(lineNo)
                                .arg(kMaxBoundSeconds);
                return out;
            }
        }
        out.steps.append(s);
    }
    return out;
}

// Gives the text that wait and lacks compare with. The order of the casts matters: a QListWidget
// is also a QAbstractItemView and has to be caught before the general model case. The result is in
// the clear even for a password field, so a caller must ask isSecret() before reporting it.
QString textOf(const QWidget *w) {
    if (const auto *sf = qobject_cast<const ZRActiveSecureTextField *>(w)) return sf->inputStr();
    if (const auto *l = qobject_cast<const QLabel *>(w)) {
        const QPixmap picture = l->pixmap();
        // A label with a picture and no text reads as its size in pixels, so a script can wait for
        // "picture" to learn that an image has arrived.
        if (l->text().isEmpty() && !picture.isNull())
            return QStringLiteral("picture %1 x %2").arg(picture.width()).arg(picture.height());
        return l->text();
    }
    if (const auto *le = qobject_cast<const QLineEdit *>(w)) return le->text();
    if (const auto *b = qobject_cast<const QAbstractButton *>(w)) {
        // A button that shows only its icon: what the icon draws at the button's icon size.
        if (b->text().isEmpty() && !b->icon().isNull()) {
            const QPixmap drawn = b->icon().pixmap(b->iconSize());
            if (!drawn.isNull())
                return QStringLiteral("picture %1 x %2")
                    .arg(drawn.deviceIndependentSize().width())
                    .arg(drawn.deviceIndependentSize().height());
        }
        return b->text();
    }
    if (const auto *list = qobject_cast<const QListWidget *>(w)) {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        return rows.join(QLatin1Char('\n'));
    }
    // A table or list on a model: one line per row, its first column, then what each further column says
    // (its text, else its tooltip or its accessible text where the cell draws itself: a transfer's state and
    // buttons), four spaces between.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(w); view != nullptr && view->model()) {
        QStringList rows;
        const QAbstractItemModel *m = view->model();
        const QModelIndex root = view->rootIndex();
        for (int i = 0; i < m->rowCount(root); ++i) {
            QString line = m->index(i, 0, root).data().toString();
            for (int c = 1; c < m->columnCount(root); ++c) {
                const QModelIndex cell = m->index(i, c, root);
                QString shown = cell.data().toString();
                if (shown.isEmpty()) shown = cell.data(Qt::ToolTipRole).toString();
                if (shown.isEmpty()) shown = cell.data(Qt::AccessibleTextRole).toString();
                if (!shown.isEmpty()) line += QStringLiteral("    ") + shown;
            }
            rows << line;
        }
        return rows.join(QLatin1Char('\n'));
    }
    // Other widgets are read through a "text" property; one without it gives an empty string.
    return w->property("text").toString();
}

// An echo mode other than Normal counts as secret. The wait step uses this to keep the content out
// of its report and its failure reason, while the comparison still runs on the real text.
bool isSecret(const QWidget *w) {
    if (qobject_cast<const ZRActiveSecureTextField *>(w) != nullptr) return true;
    const auto *le = qobject_cast<const QLineEdit *>(w);
    return le != nullptr && le->echoMode() != QLineEdit::Normal;
}

Runner::Runner(Script script, Hooks hooks, QObject *parent)
    : QObject(parent), m_script(std::move(script)), m_hooks(std::move(hooks)), m_bound(kDefaultBoundMs) {
    // Hooks left empty get a default here, so the rest of the class calls them without checking.
    if (!m_hooks.roots) {
        m_hooks.roots = [] {
            QList<QWidget *> out;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible()) out.append(w);
            return out;
        };
    }
    if (!m_hooks.report) {
        m_hooks.report = [](const QString &line) { PLAT_LOG(plat::LogLevel::Info, "QV_APP", line); };
    }
    if (!m_hooks.finish) m_hooks.finish = [](int code) { QCoreApplication::exit(code); };
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &Runner::poll);
}

void Runner::start() {
    say(QStringLiteral("%1 steps").arg(m_script.steps.size()));
    // The clock is set before the first poll, which runs at once and does not wait for the timer's
    // first tick.
    m_stepStarted = std::chrono::steady_clock::now();
    m_timer.start();
    poll();
}

void Runner::say(const QString &line) {
    m_hooks.report(QStringLiteral("automation: ") + line);
}

QList<QWidget *> Runner::findAll(const QString &name) const {
    QList<QWidget *> out;
    for (QWidget *root : m_hooks.roots())
        if (root != nullptr && root->isVisible()) out.append(namedIn(root, name, false));
    return out;
}

// Like find(), but the last widget of the path may be hidden.
QWidget *Runner::findPlaced(const QString &name) const {
    for (QWidget *root : m_hooks.roots()) {
        if (root == nullptr || !root->isVisible()) continue;
        for (QWidget *w : namedIn(root, name, true))
            if (w->window()->isVisible()) return w;
    }
    return nullptr;
}

QWidget *Runner::find(const QString &name) const {
    const QList<QWidget *> all = findAll(name);
    return all.isEmpty() ? nullptr : all.first();
}

// Ends the run at once, for errors that waiting cannot mend and for a step past its bound. The
// flags are set before the finish hook is called, so a poll that comes after it does nothing.
void Runner::fail(const Step &s, const QString &why) {
    m_timer.stop();
    m_finished = m_failed = true;
    say(QStringLiteral("FAIL line %1: %2 %3: %4")
            .arg(s.line)
            .arg(QLatin1String(wordOf(s.kind)), s.name, why));
    m_hooks.finish(kFailedExitCode);
}

// Takes as many steps as are ready in one go and returns at the first that is not; the timer then
// tries that one again 100 ms later.
void Runner::poll() {
    while (!m_finished && m_next < m_script.steps.size()) {
        const Step &s = m_script.steps[m_next];
        QString why;
        if (!tryStep(s, &why)) {
            // A quit step and a failure inside tryStep() both return false with the run already
            // finished. Without this check a late one could be failed and reported a second time.
            if (m_finished) return;  // the step ended the run
            // Checked after the try, so a step is attempted at least once, and the reason reported
            // is that of the last attempt.
            if (std::chrono::steady_clock::now() - m_stepStarted > m_bound) {
                fail(s, why.isEmpty() ? QStringLiteral("not within %1 s").arg(m_bound.count() / 1000) : why);
            }
            return;
        }
        ++m_next;
        // The bound holds for a single step and not for the script as a whole, so the clock
        // restarts with each one.
        m_stepStarted = std::chrono::steady_clock::now();
    }
    // Running out of steps stops the polling but does not call the finish hook: the program stays
    // open unless the script has a quit step.
    if (!m_finished && m_next >= m_script.steps.size()) {
        m_timer.stop();
        m_finished = true;
        say(QStringLiteral("done"));
    }
}

// Returns true when the step is done. False with a reason in `why` means try again at the next
// poll; false after fail() or a quit means the run is over. As a step may be tried many times, a
// case must make its checks before it acts on a widget.
bool Runner::tryStep(const Step &s, QString *why) {
    const QString where = QStringLiteral("line %1: ").arg(s.line);
    switch (s.kind) {
        case Step::Kind::Timeout:
            // Applies to the steps that follow, until another timeout step changes it.
            m_bound = std::chrono::seconds(s.text.toInt());
            return true;
        case Step::Kind::Quit:
            m_timer.stop();
            m_finished = true;
            say(where + QStringLiteral("quit"));
            m_hooks.finish(0);
            return false;
        default:
            break;
    }
    if (s.kind == Step::Kind::Await) {
        if (!QFileInfo::exists(s.text)) {
            *why = QStringLiteral("no file %1 yet").arg(s.text);
            return false;
        }
        say(where + QStringLiteral("await %1").arg(s.text));
        return true;
    }
    if (s.kind == Step::Kind::Count) {
        // Without QDir::Hidden: a partial file (".part-...") is not a file that arrived.
        const QFileInfo pattern(s.text);
        const qsizetype have = QDir(pattern.path()).entryList({pattern.fileName()}, QDir::Files).size();
        if (have < s.name.toInt()) {
            *why = QStringLiteral("%1 files match %2").arg(have).arg(s.text);
            return false;
        }
        say(where + QStringLiteral("count %1 files match %2").arg(have).arg(s.text));
        return true;
    }
    // Has to stand before the lookup below, where a missing widget is a reason to go on waiting;
    // here it is the success.
    if (s.kind == Step::Kind::Gone) {
        if (find(s.name) != nullptr) {
            *why = QStringLiteral("still visible");
            return false;
        }
        say(where + QStringLiteral("%1 gone").arg(s.name));
        return true;
    }
    QWidget *w = find(s.name);
    // A mouse can go where a hidden control shows (a viewer's bar that appears under the pointer).
    if (w == nullptr && s.kind == Step::Kind::Hover && s.text.isEmpty()) w = findPlaced(s.name);
    if (w == nullptr) {
        *why = QStringLiteral("no visible widget of that name");
        return false;
    }
    switch (s.kind) {
        case Step::Kind::Wait: {
            // Two of a name may show at once (a brief message still fading as the next appears): any of
            // them with the text will do.
            if (!s.text.isEmpty())
                for (QWidget *other : findAll(s.name))
                    if (textOf(other).contains(s.text)) {
                        w = other;
                        break;
                    }
            const QString now = textOf(w);
            if (!s.text.isEmpty() && !now.contains(s.text)) {
                *why = isSecret(w) ? QStringLiteral("its text differs")
                                   : QStringLiteral("its text is \"%1\"").arg(now);
                return false;
            }
            say(where + (isSecret(w) ? QStringLiteral("%1 shows").arg(s.name)
                                     : QStringLiteral("%1 = \"%2\"").arg(s.name, now)));
            return true;
        }
        case Step::Kind::Fill: {
            QLineEdit *field = fieldIn(w);
            if (field == nullptr || !field->isEnabled() || field->isReadOnly()) {
                *why = QStringLiteral("no editable field");
                return false;
            }
            typeInto(field, s.text);
            // Reports the number of characters and not the text, which may be a password from the
            // script.
            say(where + QStringLiteral("typed %1 characters into %2").arg(s.text.size()).arg(s.name));
            return true;
        }
        // The widget must still be visible, as the lookup above demands it; one that has
        // disappeared is a matter for the gone step. Only the first widget of the name is read.
        case Step::Kind::Lacks: {
            const QString now = textOf(w);
            if (now.contains(s.text)) {
                *why = QStringLiteral("its text still contains \"%1\"").arg(s.text);
                return false;
            }
            say(where + QStringLiteral("%1 no longer shows \"%2\"").arg(s.name, s.text));
            return true;
        }
        case Step::Kind::Open: {
            auto *view = qobject_cast<QAbstractItemView *>(w);
            if (view == nullptr || view->model() == nullptr) {
                // A widget of the wrong class will not change by waiting, so this ends the run at
                // once; a row that is missing may still arrive and is waited for.
                fail(s, QStringLiteral("not a table or list"));
                return false;
            }
            const QModelIndex row = rowOf(view, s.text);
            if (!row.isValid()) {
                *why = QStringLiteral("no row contains \"%1\"").arg(s.text);
                return false;
            }
            // Reported before the double click, because its handlers run inside the call and may
            // change the model, after which the index could no longer be read.
            say(where + QStringLiteral("open %1 row %2 = \"%3\"")
                            .arg(s.name)
                            .arg(row.row())
                            .arg(row.data().toString()));
            doubleClick(view, row);
            return true;
        }
        case Step::Kind::Select: {
            auto *list = qobject_cast<QListWidget *>(w);
            if (list == nullptr) {
                auto *view = qobject_cast<QAbstractItemView *>(w);
                if (view == nullptr || view->selectionModel() == nullptr) {
                    fail(s, QStringLiteral("not a list"));
                    return false;
                }
                const QModelIndex row = rowOf(view, s.text);
                if (!row.isValid()) {
                    *why = QStringLiteral("no row contains \"%1\"").arg(s.text);
                    return false;
                }
                view->scrollTo(row);
                view->setFocus(Qt::OtherFocusReason);
                // Replaces the existing selection with the whole row, and makes that row the
                // current one.
                view->selectionModel()->setCurrentIndex(
                    row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                say(where + QStringLiteral("%1 row %2 = \"%3\"")
                                .arg(s.name)
                                .arg(row.row())
                                .arg(row.data().toString()));
                return true;
            }
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->text().contains(s.text)) {
                    // A row that cannot be chosen yet (a device not yet known to be the account's) is
                    // waited for, as a user would wait.
                    if (!(list->item(i)->flags() & Qt::ItemIsSelectable)) {
                        *why = QStringLiteral("row %1 cannot be chosen").arg(i);
                        return false;
                    }
                    list->setCurrentRow(i);
                    say(where +
                        QStringLiteral("%1 row %2 = \"%3\"").arg(s.name).arg(i).arg(list->item(i)->text()));
                    return true;
                }
            }
            *why = QStringLiteral("no row contains \"%1\"").arg(s.text);
            return false;
        }
        case Step::Kind::Close: {
            QWidget *window = w->window();
            // The class name is read before close(), which may lead to the window being deleted.
            say(where + QStringLiteral("close %1").arg(QLatin1String(window->metaObject()->className())));
            window->close();
            return true;
        }
        case Step::Kind::Hover: {
            if (s.text.isEmpty()) {
                // Onto the middle of the widget, or where it shows when it is hidden: the move goes where a
                // mouse there would send it (the widget on top at that point, an overlay over a picture), so
                // what a moving mouse shows (a player's bars, a viewer's bar) appears.
                const QPoint centre = w->rect().center();
                QWidget *window = w->window();
                QWidget *target = window->childAt(w->mapTo(window, centre));
                // childAt() returns null where no visible child covers the point; the window
                // itself then gets the move.
                if (target == nullptr) target = window;
                const QPointF at = target->mapFromGlobal(w->mapToGlobal(centre));
                QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                // Only an event is sent; the real pointer stays where it is.
                QCoreApplication::sendEvent(target, &move);
                say(where + QStringLiteral("hover %1").arg(s.name));
                return true;
            }
            auto *view = qobject_cast<QAbstractItemView *>(w);
            if (view == nullptr || view->model() == nullptr) {
                fail(s, QStringLiteral("not a table or list"));
                return false;
            }
            const QModelIndex row = rowOf(view, s.text);
            if (!row.isValid()) {
                *why = QStringLiteral("no row contains \"%1\"").arg(s.text);
                return false;
            }
            view->scrollTo(row);
            const QPointF at = view->visualRect(row).center();
            QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view->viewport(), &move);
            say(where + QStringLiteral("hover %1 row %2 = \"%3\"")
                            .arg(s.name)
                            .arg(row.row())
                            .arg(row.data().toString()));
            return true;
        }
        case Step::Kind::Click: {
            auto *b = qobject_cast<QAbstractButton *>(w);
            if (b == nullptr) {
                fail(s, QStringLiteral("not a button"));
                return false;
            }
            if (!b->isEnabled()) {
                *why = QStringLiteral("disabled");
                return false;
            }
            say(where + QStringLiteral("click %1").arg(s.name));
            // Runs the connected slots before it returns, so the line above is reported first and
            // the log keeps its order.
            b->click();
            return true;
        }
        case Step::Kind::Key: {
            const QKeySequence seq = QKeySequence::fromString(s.text);
            // The emptiness test guards seq[0]. Only the first key combination of a sequence is
            // sent: "Ctrl+K, Ctrl+C" would give just Ctrl+K.
            if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown) {
                fail(s, QStringLiteral("no such key: %1").arg(s.text));
                return false;
            }
            // As a typed key goes to the window in front: NAME's window becomes the active one, so that
            // the keys of the window in front (Ctrl+W closes it) act on that window.
            if (QApplication::activeWindow() != w->window()) QApplication::setActiveWindow(w->window());
            // Into the field being edited inside NAME, if there is one (a name editor in a table).
            QWidget *to = w;
            if (QLineEdit *field = fieldIn(w); field != nullptr) {
                to = field;
                to->setFocus(Qt::OtherFocusReason);
            }
            say(where + QStringLiteral("key %1 on %2").arg(s.text, s.name));
            // These events carry a key and its modifiers but no text, so a plain letter does not
            // get typed into a field this way; that is what fill does.
            QKeyEvent press(QEvent::KeyPress, seq[0].key(), seq[0].keyboardModifiers());
            QKeyEvent release(QEvent::KeyRelease, seq[0].key(), seq[0].keyboardModifiers());
            QCoreApplication::sendEvent(to, &press);
            QCoreApplication::sendEvent(to, &release);
            return true;
        }
        case Step::Kind::Shot: {
            QWidget *window = w->window();
            // A message still fading in would be a ghost in the picture: taken once it is whole.
            for (const auto *o : window->findChildren<appkit::ProgressOverlay *>())
                if (o->isVisible() && o->isShown() && o->opacity() < 1.0) {
                    *why = QStringLiteral("a message is still fading in");
                    return false;
                }
            // Renders the whole window that holds the widget, not the widget alone, and not from
            // the screen, so other windows lying over it do not appear.
            const QPixmap p = window->grab();
            if (p.isNull() || !p.save(s.text, "PNG")) {
                fail(s, QStringLiteral("could not save %1").arg(s.text));
                return false;
            }
            say(where + QStringLiteral("picture of %1 (%2 x %3) saved to %4")
                            .arg(QLatin1String(window->metaObject()->className()))
                            .arg(p.width())
                            .arg(p.height())
                            .arg(s.text));
            return true;
        }
        // The kinds without a case here have returned further up. A kind newly added to the table
        // without a case would land here and pass as done, with nothing reported.
        default:
            return true;
    }
}

// Without the variable there is nothing to do and the result is true. False means that a script
// was asked for but could not be read or parsed; no step has run then.
bool startFromEnvironment(QObject *parent) {
    const QString path = qEnvironmentVariable(kScriptVariable);
    if (path.isEmpty()) return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        PLAT_LOG(plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("automation: cannot read %1: %2").arg(path, f.errorString()));
        return false;
    }
    // Reads at most 1 MiB, that is 1048576 bytes.
    Script script = parse(QString::fromUtf8(f.read(1 << 20)));
    if (!script.error.isEmpty()) {
        PLAT_LOG(plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("automation: %1: %2").arg(path, script.error));
        return false;
    }
    // The pointer waits in the screen's bottom-right corner: a window that opens under it would get moves
    // nobody made (a photo viewer hides its bar when the pointer moves over the picture).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
    // The empty hooks make the constructor fill in its defaults. The runner goes on working from
    // its timer after this function returns, and its parent deletes it.
    auto *runner = new Runner(std::move(script), {}, parent);
    runner->start();
    return true;
}

}  // namespace automation
