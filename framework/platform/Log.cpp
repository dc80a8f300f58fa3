/*
 * Builds each log line and routes it: to the file sink if there is one, then to the sink set by
 * setSink or, without that, to standard output if the level is high enough. Log::write and lines
 * with separate console words share writeLogSaying. One mutex guards the sinks and the console
 * output, while the enabled flag and the console level are atomics. LogCapture installs itself
 * through setSink, so it also gets lines the console would drop.
 */
#include "platform/Log.h"

#include <QDateTime>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/LogSaying.h"

namespace plat {

namespace {

std::mutex g_mu;
std::function<void(const QString &)> g_sink;
std::function<void(const QString &)> g_fileSink;
std::atomic<bool> g_enabled{true};

// The environment is read once, at static initialisation; after that only setConsoleLevel changes
// the level.
std::atomic<int> g_consoleLevel{static_cast<int>(consoleLevelFor(qgetenv("QV_VERBOSE")))};

const char *levelText(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Error:
            return "ERROR";
    }
    return "DEBUG";
}

const char *baseName(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

}  // namespace

LogLevel consoleLevelFor(const QByteArray &verbose) {
    // Any other text gives Debug, so even "error" asks for every line.
    if (verbose.isEmpty() || verbose == "0") return LogLevel::Error;
    return verbose.compare("info", Qt::CaseInsensitive) == 0 ? LogLevel::Info : LogLevel::Debug;
}

void Log::write(LogLevel level, const char *tag, const char *file, int line, const char *func,
                const QString &message) {
    writeLogSaying(level, tag, file, line, func, message, QString());
}

void writeLogSaying(LogLevel level, const char *tag, const char *file, int line, const char *func,
                    const QString &message, const QString &consoleWords) {
    // PLAT_LOG has tested this before composing the message; the test here covers direct calls.
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    const QString stamp = Log::timeStamp(QDateTime::currentDateTime());
    const QString head = QStringLiteral("[%1][%2][%3:%4][%5][%6] ")
                             .arg(QLatin1String(tag), stamp, QLatin1String(baseName(file)))
                             .arg(line)
                             .arg(QLatin1String(func), QLatin1String(levelText(level)));
    // The message is appended, not passed through arg(), so a "%1" inside it stays as it is.
    const QString text = head + message;
    std::function<void(const QString &)> sink;
    std::function<void(const QString &)> fileSink;
    {
        // The sinks are copied under the lock and called outside it, so one that logs or calls
        // setSink does not lock g_mu twice. A sink replaced meanwhile may still get this line.
        std::lock_guard<std::mutex> lock(g_mu);
        sink = g_sink;
        fileSink = g_fileSink;
    }
    if (fileSink) fileSink(text);
    {
        // Held through the write and the flush, so that console lines from several threads come
        // out one after another.
        std::lock_guard<std::mutex> lock(g_mu);
        if (!sink) {
            // Relies on the order of LogLevel: at console level Info (1), a Debug line (0) stops
            // here, after the file sink has had it.
            if (static_cast<int>(level) < g_consoleLevel.load(std::memory_order_relaxed)) return;
            const QByteArray bytes = (consoleWords.isEmpty() ? text : head + consoleWords).toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
            std::fflush(stdout);
            return;
        }
    }
    sink(text);
}

QString Log::timeStamp(const QDateTime &local) {
    const int offset = local.offsetFromUtc();
    // The sign is kept apart from the digits: -12600 seconds gives 210 minutes and so "-03:30",
    // and an offset of -00:30 keeps its minus.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void Log::setConsoleLevel(LogLevel level) {
    g_consoleLevel.store(static_cast<int>(level));
}

LogLevel Log::consoleLevel() {
    return static_cast<LogLevel>(g_consoleLevel.load());
}

bool Log::enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void Log::setSink(std::function<void(const QString &)> sink) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sink = std::move(sink);
}

void Log::setFileSink(std::function<void(const QString &)> sink) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_fileSink = std::move(sink);
}

void Log::setEnabled(bool on) {
    g_enabled.store(on);
}

LogCapture::LogCapture() : m_state(std::make_shared<State>()) {
    // The lambda holds the state, not `this`, so a writer that copied the sink before the capture
    // was destroyed can still append.
    Log::setSink([state = m_state](const QString &line) {
        std::lock_guard<std::mutex> lock(state->mu);
        state->lines.append(line);
    });
}

LogCapture::~LogCapture() {
    // This clears the sink and does not bring back an earlier one, so captures do not nest.
    Log::setSink({});
}

QStringList LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_state->mu);
    QStringList copy = m_state->lines;
    copy.detach();  // a copy of its own: the writers append in place once the lock is let go
    return copy;
}

bool LogCapture::contains(const QString &text) const {
    std::lock_guard<std::mutex> lock(m_state->mu);
    for (const QString &l : m_state->lines)
        if (l.contains(text)) return true;
    return false;
}

}  // namespace plat
