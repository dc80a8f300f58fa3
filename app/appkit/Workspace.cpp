/*
 * Hands web addresses to the desktop and shows files in the file manager. selectFile looks the
 * path up on the work pool, returns to the main queue, asks the file manager over D-Bus and, if
 * that fails, runs a program on the folder. The callback learns whether anything was shown and
 * which folder it was. Hooks kept in function-local statics replace the outside steps for tests,
 * and are read at the time of use.
 */
#include "appkit/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <memory>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

namespace appkit {

namespace {
Workspace::Opener &opener() {
    static Workspace::Opener o;
    return o;
}
Workspace::Revealer &revealer() {
    static Workspace::Revealer r;
    return r;
}
QString &folderProgram() {
    static QString program;
    return program;
}

// Opens `folder` with the desktop's program for folders; `done` learns whether it did. The program's
// own verdict counts: xdg-open starts and then fails (exit code not 0) where no program handles folders.
void openFolder(const QString &folder, const std::function<void(bool)> &done) {
    // An empty name means that no test has replaced the program.
    const QString program = folderProgram().isEmpty() ? QStringLiteral("xdg-open") : folderProgram();
    // Outlives this call: the application is its parent, and whichever handler below ends the run
    // deletes it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({folder});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Both handlers hold a copy of `tell`; the shared flag makes `done` run at most once between
    // them.
    auto told = std::make_shared<bool>(false);
    auto tell = [done, told](bool shown) {
        if (*told) return;
        *told = true;
        if (done) done(shown);
    };
    // A program that can't start never emits finished, so this handler has to report and clean up
    // itself.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;  // a crash is told by finished
        tell(false);
        process->deleteLater();
    });
    // Exit code 3 or a crash gives false; only a normal exit with 0 gives true.
    QObject::connect(process, &QProcess::finished, process,
                     [process, tell](int code, QProcess::ExitStatus status) {
                         tell(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    // Started after both connections, so that an early failure is not missed.
    process->start();
}
}  // namespace

// Schemes such as file: are refused before even a test's opener sees them.
bool Workspace::openURL(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return false;
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void Workspace::setOpenerForTests(Opener o) {
    opener() = std::move(o);
}

namespace {
// The path's answer, back on main: hands it to the file manager or the program for folders.
void reveal(const QString &absolute, const QString &folder, const Workspace::Shown &done) {
    // An empty folder stands for a path that doesn't exist.
    if (folder.isEmpty()) {
        if (done) done(false, folder);
        return;
    }
    // Adds the folder to the answer, so the caller has it even when showing failed.
    const auto told = [done, folder](bool shown) {
        if (done) done(shown, folder);
    };
    if (revealer()) return told(revealer()(absolute));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder(folder, told);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, hence the conversion from a plain path.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // The file manager's answer counts, not the send: with none on the bus the call fails.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    // No reply within 5000 ms counts as an error too, and leads to the folder program.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, told](QDBusPendingCallWatcher *) {
                         // Deletion waits for the event loop, so the watcher can still be read
                         // below.
                         watcher->deleteLater();
                         if (!watcher->isError()) return told(true);
                         openFolder(folder, told);
                     });
}
}  // namespace

void Workspace::selectFile(const QString &path, Shown done) {
    if (path.isEmpty()) {
        plat::MainQueue::post([done] {
            if (done) done(false, QString());
        });
        return;
    }
    // File lookups can block, on a network mount for instance, so they stay off the main thread.
    plat::WorkPool::global().async([path, done] {
        const QFileInfo info(path);
        const QString absolute = info.absoluteFilePath();
        // "/a/b.txt" gives "/a", an existing directory "/a/d" gives itself, and a missing path
        // gives an empty string.
        const QString folder = !info.exists() ? QString() : info.isDir() ? absolute : info.absolutePath();
        // reveal() creates objects parented to the application, which must happen on its thread.
        plat::MainQueue::post([absolute, folder, done] { reveal(absolute, folder, done); });
    });
}

void Workspace::setRevealerForTests(Revealer r) {
    revealer() = std::move(r);
}

// An empty name brings xdg-open back.
void Workspace::setFolderProgramForTests(const QString &program) {
    folderProgram() = program;
}

}  // namespace appkit
