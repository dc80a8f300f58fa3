#include "shell/TesseraProgram.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "appkit/AppStyle.h"
#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "cloud/QVInterfaceManage.h"
#include "hiddenspace/QVPasswordAlertDialog.h"
#include "photos/ZRPhotoShowWindow.h"
#include "platform/Heap.h"
#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "platform/MainQueue.h"
#include "platform/NetworkPorts.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"
#include "platform/WorkPool.h"
#include "players/LibVlcPlayer.h"
#include "players/ZRPlayers.h"
#include "service/QVNasClientMacFramework.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/AppDelegate.h"
#include "shell/Automation.h"
#include "shell/CrashLog.h"
#include "shell/ShellServices.h"
#include "shell/SingleInstanceGuard.h"
#include "shell/TerminationSignal.h"
#include "shell/TesseraVersion.h"
#include "tools/Localizer.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTaskDatabaseMove.h"
#include "views/QVProgressBoxWidget.h"

namespace {

// Runs `then` once, in the turn after the first window of the application is exposed.
class FirstExposeThen final : public QObject {
  public:
    FirstExposeThen(QCoreApplication *app, std::function<void()> then) : m_app(app), m_then(std::move(then)) {
        app->installEventFilter(this);
    }
    bool eventFilter(QObject *obj, QEvent *ev) override {
        if (ev->type() == QEvent::Expose && obj->isWindowType() && static_cast<QWindow *>(obj)->isExposed()) {
            m_app->removeEventFilter(this);
            QTimer::singleShot(0, this, m_then);
        }
        return false;
    }

  private:
    QCoreApplication *m_app;
    std::function<void()> m_then;
};

// Exceptions must not cross the event loop (Qt's frames cannot pass them on): one that reaches it from an
// event handler, a slot or a queued job is logged, and the loop goes on.
class TesseraApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            QVF_LOG_ERROR(QStringLiteral("an exception reached the event loop and was dropped: %1")
                              .arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            QVF_LOG_ERROR(QStringLiteral("an exception reached the event loop and was dropped"));
        }
        return false;
    }
};

void setApplicationNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("qvnas"));
    QCoreApplication::setApplicationName(QStringLiteral("tessera"));
    QCoreApplication::setApplicationVersion(
        QLatin1String(tessera::kVersion));  // also sent to the update check
}

struct Options {
    QCommandLineOption screenshot{
        QStringLiteral("screenshot"),
        QStringLiteral("Save the screen to <png> once the first window shows, then quit."),
        QStringLiteral("png")};
    QCommandLineOption verbose{
        QStringLiteral("verbose"),
        QStringLiteral("Write every log line to the terminal (as QV_VERBOSE=1 does), not only warnings and "
                       "errors; the log file always has them all.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and the build.")};

    void addTo(QCommandLineParser &cli) const {
        cli.setApplicationDescription(
            QStringLiteral("Tessera: the files, photos, music and videos of your NAS device."));
        cli.addOptions({help, version, verbose, screenshot});
    }
};

// Qt's own options, which the application object takes out of the arguments.
bool isQtOption(const QString &name) {
    static const QStringList qt = {
        QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),
        QStringLiteral("display"),
        QStringLiteral("geometry"),
        QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        QStringLiteral("session"),
        QStringLiteral("reverse"),
        QStringLiteral("widgetcount"),
        QStringLiteral("nograb"),
        QStringLiteral("dograb"),
        QStringLiteral("sync"),
        QStringLiteral("name"),
        QStringLiteral("title"),
        QStringLiteral("visual"),
        QStringLiteral("ncols"),
        QStringLiteral("cmap"),
        QStringLiteral("qmljsdebugger"),
    };
    return qt.contains(name);
}

// The arguments are read before the application object exists: --help, --version and a wrong option answer
// on the terminal and need no display (a core application only). -1: go on.
int answerWithoutDisplay(int argc, char **argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser cli;
    Options options;
    options.addTo(cli);
    const bool parsed = cli.parse(args);
    bool onlyQtOptions = !cli.unknownOptionNames().isEmpty();
    for (const QString &name : cli.unknownOptionNames()) onlyQtOptions = onlyQtOptions && isQtOption(name);
    const bool understood = parsed || onlyQtOptions;
    if (understood && !cli.isSet(options.help) && !cli.isSet(options.version)) return -1;
    QCoreApplication core(argc, argv);
    setApplicationNames();
    if (!understood) {
        std::fprintf(stderr, "%s\n%s", qPrintable(cli.errorText()), qPrintable(cli.helpText()));
        return 1;
    }
    if (cli.isSet(options.version)) {
        std::printf("tessera %s\nbuild %s\n", tessera::kVersion, qPrintable(tessera::buildId()));
        return 0;
    }
    // Where the log files are, for whoever looks for them (the application's names set: the real folder).
    cli.setApplicationDescription(QStringLiteral("%1\n\nLog files: %2")
                                      .arg(cli.applicationDescription(),
                                           QDir::toNativeSeparators(QVNasClientMacFramework::logFolder())));
    std::fputs(qPrintable(cli.helpText()), stdout);
    return 0;
}

// The names of the threads other than this one alive now.
QStringList otherThreads() {
    QStringList names;
    const QString self = QString::number(gettid());
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid == self) continue;
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly)) continue;  // it ended meanwhile
        names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// Waits until no thread named `name` is left, at most `ms`; false when one still is.
bool threadsGone(const QString &name, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (otherThreads().contains(name)) {
        if (waited.elapsed() > ms) return false;
        QThread::usleep(500);  // a thread's last steps after its wait() returned: short
    }
    return true;
}

// Ends the threads of ours that outlive the windows (the work pools', the players' command thread, which
// also releases libVLC and so its threads, the cloud client's and the keychain's) and Qt's pool, each
// bounded: nothing of ours may still run, or be ending, while the libraries' exit handlers and a leak check
// walk the process. The names of those left running (none: all ended).
QStringList endOwnThreads() {
    QElapsedTimer took;
    took.start();
    QStringList left;
    const auto said = [&left](const char *what) {
        QVF_LOG_ERROR(QStringLiteral("exit: %1 still busy, left running").arg(QLatin1String(what)));
        left << QLatin1String(what);
    };
    if (!plat::WorkPool::global().stopThreads(5000)) said("the work pool");
    if (!plat::WorkPool::markLane().stopThreads(5000)) said("the mark lane");
    if (!LibVlcPlayer::shutdown(3000)) said("the players' command thread");
    QVInterfaceManage::stopSharedTransport();
    if (!plat::KeychainSecretStore::stopWorker(3000)) said("the keychain's thread");
    // Qt's shared pool (its image conversions and scaling run there) is ended here, not by its static's
    // destructor among the exit handlers; its threads are QThreads, still ending after wait() returns, so
    // this also waits until they have left the process.
    if (!QThreadPool::globalInstance()->waitForDone(3000) ||
        !threadsGone(QStringLiteral("Thread (pooled)"), 2000))
        said("Qt's thread pool");
    QVF_LOG_INFO(QStringLiteral("exit: own threads ended in %1 ms").arg(took.elapsed()));
    return left;
}

// The task database's last writes (the stopped transfers' states), waited for within a bound: its lane may
// sit behind work that does not end.
void flushTaskDatabase() {
    if (!QVTaskDBMannager::shareTaskDBInstance().lane().drain(2000))
        QVF_LOG_ERROR(QStringLiteral("exit: the task database's last writes did not end within 2 s"));
}

// The quit could not stop the service in its bound (a transfer held by a disk that does not answer keeps
// its calls from ending): what lets the next start in is given up now, before anything such a disk can
// hold. The network ports first (LAN discovery, the P2P sockets, the tunnel's mapped ports: this process
// lingers until every one of its threads has ended, and its ports with it), then the task database's and
// the logs' last lines, then the one-instance lock.
void letTheNextStartIn(SingleInstanceGuard &guard) {
    const int ports = plat::releaseNetworkPorts();
    QVF_LOG_ERROR(QStringLiteral("quit: the service did not stop; its %1 network ports released").arg(ports));
    flushTaskDatabase();
    std::fflush(nullptr);
    guard.release();
}

// Ends the process now, with `rc`, when threads of ours still run (`held`: a disk that does not answer
// holds them). The exit handlers would destroy objects those threads use, or wait for them: none runs.
// Ports released again (anything opened since), the task database and the logs written, the lock dropped.
[[noreturn]] void endWithThreadsHeld(int rc, const QStringList &held, SingleInstanceGuard &guard) {
    const int ports = plat::releaseNetworkPorts();
    flushTaskDatabase();
    QVF_LOG_ERROR(QStringLiteral("exit: %1 still held; %2 more network ports released, ending now with %3 "
                                 "without waiting for them")
                      .arg(held.join(QStringLiteral(", ")))
                      .arg(ports)
                      .arg(rc));
    std::fflush(nullptr);
    guard.release();
    std::_Exit(rc);
}

// Names the threads other than this one still alive as main returns (the libraries' own; the end-to-end
// roads check that none is ours).
void logThreadsLeft() {
    QStringList names = otherThreads();
    names.sort();
    QVF_LOG_INFO(QStringLiteral("exit: %1 other threads alive: %2")
                     .arg(names.size())
                     .arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
}

}  // namespace

int tesseraMain(int argc, char **argv, const TesseraLaunch &launch) {
    // What the program writes for itself (settings, logs, caches, databases, the trust bundle, and what Qt
    // and the libraries under it write) is this user's alone: files 0600, folders 0700. What the user asks
    // to download still gets the modes the user's umask gives (the SDK read it before main). Set before
    // any thread starts.
    ::umask(077);
    signal(SIGPIPE, SIG_IGN);
    if (const int answered = answerWithoutDisplay(argc, argv); answered >= 0) return answered;
    // One instance per HOME: the lock comes before anything else, so that of two launches at the same moment
    // exactly one goes on.
    SingleInstanceGuard guard;
    if (!guard.lock()) {
        QCoreApplication core(argc, argv);
        setApplicationNames();
        guard.claim();  // asks the running instance to show itself
        QVF_LOG_INFO(QStringLiteral("another instance runs: asked it to reopen"));
        return 0;
    }
    plat::keepFreedMemory();
    // Qt's messages are redacted until main returns, after the application is gone.
    RedactedQtMessages qtMessages;
    TesseraApplication app(argc, argv);
    setApplicationNames();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tessera"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tessera"));
    appkit::initResources();
    appkit::installAppStyle();
    appkit::keepKeyboardWithQuestions();
    Localizer::installQtTranslations();  // Qt's own dialogs and buttons in the same language
    ZRPlayers::install();                // the file views open movies and music in these players
    PhotoViewers::install();             // thumbnails, the photo store and the photo viewer
    QVPasswordAlertWindow::install();    // and ask for a first hidden-space password with this alert

    QCommandLineParser cli;
    Options options;
    options.addTo(cli);
    cli.process(app);
    const QCommandLineOption &shot = options.screenshot;
    // The terminal carries warnings and errors; the log file every line.
    QVNasClientMacFramework::setConsoleLevel(
        cli.isSet(options.verbose) ? plat::LogLevel::Debug : plat::consoleLevelFor(qgetenv("QV_VERBOSE")));

    if (!guard.claim()) {  // a lock that could not be made, and another instance answered
        QVF_LOG_INFO(QStringLiteral("another instance runs: asked it to reopen"));
        return 0;
    }
    // This instance owns the home's files now: the task databases leave the caches before any is opened.
    taskdbmove::moveFromCachesOnce();

    if (launch.beforeLaunch) launch.beforeLaunch();
    // The delegate, its windows and their players live in this scope; what still runs of ours is ended
    // after it, before main returns.
    const int rc = [&]() -> int {
        AppDelegate *self = nullptr;
        AppDelegate delegate(programServices(&self));
        self = &delegate;
        // SIGTERM (log-out, shutdown) quits as Quit does, without a question: the bounded stop below runs and
        // the queue stays for the next start.
        TerminationSignal terminate([&delegate] { delegate.quitWithoutAsking(); });
        // The toolbox's shared box goes on the given view or on the window the shell shows now.
        QVProgressBoxWidget box([&delegate] { return delegate.currentShellWindow(); });
        QVPrivateTools::setProgressBoxHost(&box);
        // A second launch asks for the window: one that asks while this one is still starting is answered
        // once the service has (the delegate holds it).
        guard.setReopenHandler([&delegate] { delegate.applicationShouldHandleReopen(); });
        // Tests that run the whole program drive its windows from a script; nothing happens without one.
        if (!automation::startFromEnvironment(&app)) return 2;
        // Ctrl+Q and Ctrl+W in every window; the last window's close button asks as Quit does.
        AppWindowKeys keys(&delegate);
        app.installEventFilter(&keys);
        // A desktop session that ends (log-out) quits without asking: the transfers go on at the next start.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                         [&delegate](QSessionManager &) { delegate.sessionEnding(); });
        delegate.applicationDidFinishLaunching();
        // The icon comes once the first window is on the screen: the first image read loads every image
        // format plugin Qt has (about 7 ms), which no window needs to show itself; the windows shown take it
        // then.
        FirstExposeThen windowIcon(
            &app, [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tessera.png"))); });

        plat::TimerHandle screenshotPoll;
        plat::TimerHandle screenshotGiveUp;
        if (cli.isSet(shot)) {
            // No window (the service never answered): say so rather than wait for ever. A bound only, far
            // above what a window takes on a loaded machine with a sanitized build.
            screenshotGiveUp = plat::Scheduler::current().after(90000, &app, [] {
                QVF_LOG_ERROR(QStringLiteral("screenshot: no window showed within 90 s"));
                QCoreApplication::exit(3);
            });
            const QString path = cli.value(shot);
            // The shot waits one more poll after the window is exposed, so that it has been painted.
            auto exposedBefore = std::make_shared<QPointer<QWidget>>();
            screenshotPoll = plat::Scheduler::current().every(200, &app, [path, &delegate, exposedBefore] {
                QWidget *w = delegate.currentShellWindow();
                const bool exposed = w != nullptr && w->isVisible() && w->windowHandle() != nullptr &&
                                     w->windowHandle()->isExposed();
                const bool ready = exposed && *exposedBefore == w;
                *exposedBefore = exposed ? w : nullptr;
                if (!ready) return;
                QScreen *s = w->screen();
                const QPixmap p = s != nullptr ? s->grabWindow(0) : w->grab();
                if (!p.save(path)) {
                    QVF_LOG_ERROR(QStringLiteral("screenshot: could not write %1").arg(path));
                    QCoreApplication::exit(4);
                    return;
                }
                QVF_LOG_INFO(QStringLiteral("screenshot of %1 saved")
                                 .arg(QString::fromLatin1(w->metaObject()->className())));
                QCoreApplication::quit();
            });
        }

        const int rc = app.exec();
        screenshotPoll.cancel();
        screenshotGiveUp.cancel();

        // The loop has ended: stop transfers, device and service here, bounded.
        bool done = false;
        bool stopped = false;
        QElapsedTimer stopping;
        stopping.start();
        delegate.applicationWillTerminate([&done, &stopped](bool s) {
            done = true;
            stopped = s;
        });
        QEventLoop loop;
        while (!done) loop.processEvents(QEventLoop::WaitForMoreEvents);  // the 3 s bound always comes
        QVF_LOG_INFO(
            QStringLiteral("quit: transfers, device and service stopped in %1 ms").arg(stopping.elapsed()));
        if (!stopped) letTheNextStartIn(guard);
        QVPrivateTools::setProgressBoxHost(nullptr);
        plat::MainQueue::close();
        return rc;
    }();
    QStringList held = endOwnThreads();
    // A service that never stopped still runs its own threads (discovery, the device's pushes, the command
    // cache's writer).
    if (QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService())
        held << QStringLiteral("the service");
    if (!held.isEmpty()) endWithThreadsHeld(rc, held, guard);
    logThreadsLeft();
    return rc;
}
