// A driver of the program's windows for tests that run the whole program, off unless the environment
// variable QV_AUTOMATION names a file of steps. It reaches widgets by object name (e.g. "login.phone") in
// the visible top-level windows, acts the way a user would (typed keys, clicks) and reports every step in
// the log as "automation: ..." lines; the texts of password fields and typed texts are never reported.
//
// Steps, one a line ('#' starts a comment; TEXT runs to the end of the line). A NAME may be object names
// '/' apart, each inside the one before ("ZRNewPhotoController/progress.overlay": the message on the viewer,
// not one on the window behind it):
//   timeout SECONDS        the bound of every later waiting step (default 45)
//   wait NAME [TEXT]       until NAME is visible and, with TEXT, its text contains TEXT
//   gone NAME              until no visible NAME is left
//   lacks NAME TEXT        until NAME is visible and its text no longer contains TEXT
//   fill NAME TEXT         types TEXT into the field NAME (or the visible field inside it), replacing it
//   select NAME TEXT       makes the first row of list NAME that contains TEXT the current one (on a
//                          table or tree: the current and only selected row, among its top rows)
//   open NAME TEXT         double-clicks the first row of the table, tree or list NAME whose first column
//                          contains TEXT
//   hover NAME [TEXT]      moves the mouse onto the first row of table or list NAME whose first column
//                          contains TEXT (what a row shows on hover appears); without TEXT onto NAME itself,
//                          or, when NAME is hidden in a shown window, onto where it shows (a bar the pointer
//                          brings up)
//   click NAME             once NAME is visible and enabled, clicks it
//   key NAME KEY           presses and releases KEY (as Qt names it: "Right", "Ctrl+=", "Escape") on NAME,
//                          or in the field being edited inside it, with NAME's window the active one (the
//                          application's own keys, Ctrl+W and Ctrl+Q, see it on its way)
//   shot NAME PATH         saves a picture of the window holding NAME to PATH (PNG)
//   close NAME             closes the window holding NAME, as its close button does
//   await PATH             until the file PATH exists (a test's sign that it changed something outside,
//                          e.g. cut a link)
//   count N PATTERN        until at least N files match PATTERN, a path whose last part may hold * and ?
//                          (names starting with a dot, such as partial downloads, are not counted)
//   quit                   ends the event loop (the program's bounded shutdown follows)
// A step that cannot be done within the bound fails the script: "automation: FAIL line N: ..." and the
// loop ends with kFailedExitCode.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

class QWidget;

namespace automation {

inline constexpr char kScriptVariable[] = "QV_AUTOMATION";
inline constexpr int kFailedExitCode = 5;

struct Step {
    enum class Kind {
        Timeout,
        Wait,
        Gone,
        Lacks,
        Fill,
        Select,
        Open,
        Click,
        Shot,
        Quit,
        Key,
        Close,
        Hover,
        Await,
        Count
    };
    Kind kind = Kind::Wait;
    QString name;
    QString text;  // TEXT, PATH, PATTERN or SECONDS
    int line = 0;
};

struct Script {
    QList<Step> steps;
    QString error;  // empty when every line was understood
};

Script parse(const QString &text);

// The text a step compares: a label's (a label showing only a picture: "picture W x H"), a field's, a
// button's (one showing only an icon: "picture W x H" when the icon draws), a list's rows one per line (a
// table's row: its columns' texts, or tooltips or accessible texts where a cell shows none, four spaces
// apart), else the widget's "text" property.
QString textOf(const QWidget *w);
// True for fields whose text must not be reported.
bool isSecret(const QWidget *w);

class Runner : public QObject {
    Q_OBJECT
  public:
    // `roots` gives the windows to search (the visible top-level widgets by default); `report` receives
    // each report line (the log by default); `finish` ends the run (QCoreApplication::exit by default).
    struct Hooks {
        std::function<QList<QWidget *>()> roots;
        std::function<void(const QString &)> report;
        std::function<void(int exitCode)> finish;
    };
    Runner(Script script, Hooks hooks, QObject *parent = nullptr);
    void start();
    bool finished() const { return m_finished; }
    bool failed() const { return m_failed; }

  private:
    void poll();
    // True when the step is done; false to poll again.
    bool tryStep(const Step &s, QString *why);
    QWidget *find(const QString &name) const;
    QWidget *findPlaced(const QString &name) const;  // hidden or not, in a shown window
    // Every visible widget of that name, in the order find() meets them.
    QList<QWidget *> findAll(const QString &name) const;
    void fail(const Step &s, const QString &why);
    void say(const QString &line);

    Script m_script;
    Hooks m_hooks;
    qsizetype m_next = 0;
    std::chrono::milliseconds m_bound{45000};
    std::chrono::steady_clock::time_point m_stepStarted;
    QTimer m_timer;
    bool m_finished = false;
    bool m_failed = false;
};

// Reads the script QV_AUTOMATION names and starts its runner under `parent`, when the variable is set.
// Returns false (after logging why) when the file cannot be read or parsed.
bool startFromEnvironment(QObject *parent);

}  // namespace automation
