/*
 * Writes crash details to a descriptor opened in advance, and separately sends Qt's messages
 * through the redacting log. install() opens the file and hands it to installWithFd(), which
 * stores it in g_fd before registering the signal and terminate handlers. Those handlers reach
 * g_fd through small helpers that work from stack buffers. After a terminate, the abort() at the
 * end of handleExceptions() raises SIGABRT, so signalHandler() adds its own line behind the
 * exception's. RedactedQtMessages swaps Qt's message handler and shares no state with the crash
 * part.
 */
#include "shell/CrashLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cstdlib>
#include <exception>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "tools/QVLogRedaction.h"

namespace {

// Atomic because a handler can read it at any moment; standard error serves until a descriptor is
// installed.
std::atomic<int> g_fd{STDERR_FILENO};

void writeAll(const char *s, size_t n) {
    const int fd = g_fd.load();
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        // An error or a zero count ends the attempt, so a handler cannot spin here; a short write
        // goes on with the rest.
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void writeText(const char *s) {
    writeAll(s, strlen(s));
}

void writeNumber(long v) {
    char buf[24];
    char *p = buf + sizeof(buf);
    const bool negative = v < 0;
    // Negated as unsigned, because the negation of LONG_MIN overflows a long.
    unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    // Digits are filled in from the end of the buffer: -42 stores '2', '4', then '-'. The do loop
    // makes 0 print as "0".
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative) *--p = '-';
    writeAll(p, static_cast<size_t>(buf + sizeof(buf) - p));
}

void writeStack() {
    void *frames[64];
    const int n = backtrace(frames, 64);
    writeText("callStackSymbols = \n");
    // Writes straight to the descriptor, where backtrace_symbols() would allocate its result.
    backtrace_symbols_fd(frames, n, g_fd.load());
}

bool isFault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
}

}  // namespace

void CrashLog::signalHandler(int sig) {
    // The writes below can change errno, which the interrupted code may be about to read once the
    // handler returns.
    const int saved = errno;
    writeText("signal = ");
    writeNumber(sig);
    writeText("\n");
    if (isFault(sig)) {
        writeStack();
        // SA_RESETHAND has put the default action back: dying of the signal, not resuming the fault.
        raise(sig);
    }
    errno = saved;
}

void CrashLog::handleExceptions() {
    writeText("exception = ");
    // Null when terminate was called with no exception in flight. Rethrowing is how the type is
    // recovered.
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            writeText(ex.what());
        } catch (...) {
            writeText("(not a std::exception)");
        }
    } else {
        writeText("(none)");
    }
    writeText("\n");
    writeStack();
    std::abort();
}

void CrashLog::installWithFd(int fd) {
    g_fd.store(fd);
    // backtrace() loads its unwinder on first use, which allocates: do it now, never in a handler.
    void *warm[2];
    backtrace(warm, 2);
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE}) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = &CrashLog::signalHandler;
        sigemptyset(&sa.sa_mask);
        // SIGPIPE and SIGABRT keep the handler, so each later SIGPIPE is logged too.
        sa.sa_flags = isFault(sig) ? SA_RESETHAND : 0;
        sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(&CrashLog::handleExceptions);
}

bool CrashLog::install(const QString &path) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    const QByteArray p = QFile::encodeName(path);
    // O_APPEND keeps the reports of earlier runs, and O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    const int fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        installWithFd(STDERR_FILENO);
        return false;
    }
    ::fchmod(fd, 0600);
    installWithFd(fd);
    return true;
}

QString CrashLog::defaultPath() {
    return plat::Paths::appDataLocation() + QStringLiteral("/Logs/crash.log");
}

namespace {

void redactingHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
    // Qt's warnings reach the console with the errors; its debug lines stay in the file.
    const plat::LogLevel level = type == QtDebugMsg  ? plat::LogLevel::Debug
                                 : type == QtInfoMsg ? plat::LogLevel::Info
                                                     : plat::LogLevel::Error;
    plat::Log::write(level, "QV_APP", ctx.file != nullptr ? ctx.file : "qt", ctx.line,
                     ctx.function != nullptr ? ctx.function : "", QVRedactLogText(msg));
    if (type == QtFatalMsg) std::abort();
}

// At exit(): the plain handler, where ours is still installed.
void restorePlainHandler() {
    // The current handler is learnt only by replacing it, so a foreign one is put back.
    const QtMessageHandler was = qInstallMessageHandler(nullptr);
    if (was != redactingHandler) qInstallMessageHandler(was);
}

}  // namespace

RedactedQtMessages::RedactedQtMessages() {
    // Registered after the log's globals were built, so it runs before they are destroyed.
    static const int atExit = std::atexit(restorePlainHandler);
    (void)atExit;
    m_previous = qInstallMessageHandler(redactingHandler);
}

RedactedQtMessages::~RedactedQtMessages() {
    const QtMessageHandler was = qInstallMessageHandler(m_previous);
    if (was != redactingHandler) qInstallMessageHandler(was);  // not ours any more: left as it is
}
