/*
 * Builds each log line in a buffer on the stack and hands it on in a fixed order: first to the
 * tee, then to the sink or, when none is set, to standard output if the level is high enough. The
 * settings are process-wide, with a mutex around each receiver and its context. The count of
 * errors is kept per thread instead, since QV_LOG_ECHO compares it before and after a call on one
 * thread. repeat_gate stands apart: it only decides whether a repeated failure is due for a line.
 */
#include "base/qv_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qv {
namespace {
std::atomic<bool> g_enabled{true};
std::atomic<int> g_console_level{0};
std::atomic<bool> g_has_sink{false};
std::mutex g_sink_mu;
LogSink g_sink = nullptr;
void *g_sink_ctx = nullptr;
std::atomic<bool> g_has_tee{false};
std::mutex g_tee_mu;
LogSink g_tee = nullptr;
void *g_tee_ctx = nullptr;

const char *level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Message:
            return "MESSAGE";
        case LogLevel::Error:
            return "ERROR";
    }
    return "DEBUG";
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}  // namespace

bool log_enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void set_log_enabled(bool on) {
    g_enabled.store(on, std::memory_order_relaxed);
}

// vlog_line calls the sink with this mutex held, so once this returns the former sink is no longer
// running and its ctx can be released.
void set_log_sink(LogSink sink, void *ctx) {
    std::lock_guard lk(g_sink_mu);
    g_sink = sink;
    g_sink_ctx = ctx;
    g_has_sink.store(sink != nullptr);
}

void set_log_tee(LogSink tee, void *ctx) {
    std::lock_guard lk(g_tee_mu);
    g_tee = tee;
    g_tee_ctx = ctx;
    g_has_tee.store(tee != nullptr);
}

void set_log_console_level(LogLevel level) {
    g_console_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void format_log_time(long long epoch_sec, long usec, char *out, unsigned out_size) {
    const time_t t = static_cast<time_t>(epoch_sec);
    struct tm tmv;
    localtime_r(&t, &tmv);
    // The sign is printed apart from the size, so the division works on a positive number: an
    // offset of -12600 s gives 210 minutes, printed as -03:30.
    const long off = tmv.tm_gmtoff;
    const long abs_min = (off < 0 ? -off : off) / 60;
    std::snprintf(out, out_size, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02ld:%02ld", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(usec),
                  off < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
}

bool repeat_gate::failed(int64_t now_ms, int *unlogged) {
    std::lock_guard lk(mu_);
    ++failures_;
    if (!open_) {
        open_ = true;
        first_ms_ = logged_ms_ = now_ms;
        unlogged_ = 0;
        if (unlogged) *unlogged = 0;
        return true;
    }
    // With a period of 60000 and a failure each second from 0, the calls at 1000 to 59000 are
    // counted as unlogged and the one at 60000 is logged, reporting 59.
    if (now_ms - logged_ms_ >= period_ms_) {
        logged_ms_ = now_ms;
        if (unlogged) *unlogged = unlogged_;
        unlogged_ = 0;
        return true;
    }
    ++unlogged_;
    return false;
}

bool repeat_gate::ended(int64_t now_ms, int *failures, int64_t *run_ms) {
    std::lock_guard lk(mu_);
    if (!open_) return false;
    if (failures) *failures = failures_;
    if (run_ms) *run_ms = now_ms - first_ms_;
    open_ = false;
    failures_ = 0;
    unlogged_ = 0;
    return true;
}

namespace {
thread_local uint64_t t_errors_logged = 0;
}  // namespace

uint64_t errors_logged_here() {
    return t_errors_logged;
}

namespace {
void vlog_line(LogLevel level, const char *file, int line, const char *func, const char *fmt, va_list ap) {
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char stamp[96];  // room for any year the compiler can imagine
    format_log_time(tv.tv_sec, tv.tv_usec, stamp, sizeof stamp);

    char buf[2048];
    int n = std::snprintf(buf, sizeof buf, "[%s][%s][%s:%d][%s][%s] ", "QV_CLIENT", stamp, base_name(file),
                          line, func, level_name(level));
    if (n < 0) return;
    // snprintf returns the length it wanted, not what it wrote, so a cut text is counted as what
    // fits without its NUL.
    size_t used = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    int m = std::vsnprintf(buf + used, sizeof buf - used, fmt, ap);
    if (m > 0)
        used += static_cast<size_t>(m) < sizeof buf - used ? static_cast<size_t>(m) : sizeof buf - used - 1;
    if (used == 0 || buf[used - 1] != '\n') {
        // A full buffer gives up its last character for the newline: used goes from 2047 to 2046
        // and back to 2047.
        if (used >= sizeof buf - 1) used = sizeof buf - 2;
        buf[used++] = '\n';
    }
    if (g_has_tee.load()) {
        std::lock_guard lk(g_tee_mu);
        if (g_tee != nullptr) g_tee(buf, used, g_tee_ctx);
    }
    if (g_has_sink.load()) {
        std::lock_guard lk(g_sink_mu);
        // g_has_sink was read without the lock, so the pointer is checked again under it; if the
        // sink is gone, the line falls through to standard output.
        if (g_sink != nullptr) {
            g_sink(buf, used, g_sink_ctx);
            return;
        }
    }
    if (static_cast<int>(level) < g_console_level.load(std::memory_order_relaxed)) return;
    // One write per line so that lines of different threads never interleave.
    ssize_t w = ::write(STDOUT_FILENO, buf, used);
    (void)w;
}
}  // namespace

void log_line(LogLevel level, const char *file, int line, const char *func, const char *fmt, ...) {
    // Counted even while the log is muted, so the level of an echo doesn't depend on it.
    if (level == LogLevel::Error) ++t_errors_logged;
    va_list ap;
    va_start(ap, fmt);
    vlog_line(level, file, line, func, fmt, ap);
    va_end(ap);
}

void log_road(bool transfer, const char *file, int line, const char *func, const char *fmt, ...) {
    // Said either way: a transfer's layers above echo it.
    ++t_errors_logged;
    va_list ap;
    va_start(ap, fmt);
    vlog_line(transfer ? LogLevel::Message : LogLevel::Error, file, line, func, fmt, ap);
    va_end(ap);
}
}  // namespace qv
