// The device SDK's log line: "[QV_CLIENT][time][file:line][function][LEVEL] message" on standard output,
// time stamped in the local time with its offset (ISO 8601).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

namespace qv {
enum class LogLevel { Debug, Message, Error };

// Writes one line; thread-safe (one write per line). Printf-style format.
void log_line(LogLevel level, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// A failure on the road to the device (the connection cut or reset, the device silent). In a file's transfer
// (`transfer`) the transfer tries again by itself, and the program's transfer job says the failure once, as
// an error naming the file, when its task waits for the device or the file fails: here it is an information
// line, in the log file only. Anything else is an error line. Either way it counts as said for QV_LOG_ECHO:
// the layers it passes on its way up echo it at the debug level.
void log_road(bool transfer, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The error lines this thread has logged so far. A caller that logs a failure its callee returned takes it
// before the call: when it moved, the callee already said why, and the caller's line is only an echo (see
// QV_LOG_ECHO): a failed try is one error line, however many layers it passes.
uint64_t errors_logged_here();

// Formats the local time stamp of a realtime instant, "2026-01-01T08:00:00.000042+08:00" (ISO 8601, the
// offset of the local zone at that instant).
void format_log_time(long long epoch_sec, long usec, char *out, unsigned out_size);

// Lines below this level are not written to standard output (a sink still gets every line). Debug, the
// default, writes all.
void set_log_console_level(LogLevel level);

// Where lines go instead of standard output: `sink` gets each whole line (newline included) and must not
// log itself; null restores standard output.
using LogSink = void (*)(const char *line, unsigned long len, void *ctx);
void set_log_sink(LogSink sink, void *ctx);

// Where every line also goes, whatever its level, besides standard output or the sink (the program's log
// file); `tee` must not log itself. Null: nowhere else.
void set_log_tee(LogSink tee, void *ctx);

// Mutes the log (tests that drive thousands of commands); the default is on.
void set_log_enabled(bool on);
// Whether lines are written at all: a caller that builds a costly argument checks first.
bool log_enabled();
// A failure that repeats (a reconnect every second): logged when it starts, then at most once a `period`
// while it lasts, and once when it ends. Times are the caller's milliseconds on any steady clock.
// Thread-safe.
class repeat_gate {
  public:
    explicit repeat_gate(int64_t period_ms = 60000) : period_ms_(period_ms) {}
    // One more failure at now_ms. True when it is to be logged: the first of a run, or the first a period or
    // more after the last logged one; *unlogged (when given) is then the failures not logged since.
    bool failed(int64_t now_ms, int *unlogged = nullptr);
    // The run ended at now_ms (a success). True when a run was open: *failures (when given) is its length in
    // failures and *run_ms the time from its first failure.
    bool ended(int64_t now_ms, int *failures = nullptr, int64_t *run_ms = nullptr);

  private:
    std::mutex mu_;
    const int64_t period_ms_;
    bool open_ = false;
    int64_t first_ms_ = 0;
    int64_t logged_ms_ = 0;
    int failures_ = 0;
    int unlogged_ = 0;
};
}  // namespace qv

#define QV_LOG_DEBUG(...) ::qv::log_line(::qv::LogLevel::Debug, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QV_LOG_MSG(...) ::qv::log_line(::qv::LogLevel::Message, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QV_LOG_ERROR(...) ::qv::log_line(::qv::LogLevel::Error, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QV_LOG_ROAD(transfer, ...) ::qv::log_road((transfer), __FILE__, __LINE__, __func__, __VA_ARGS__)
// A failure a callee returned: an error line when nothing under the call said one on this thread since
// `since` (errors_logged_here() before the call), else a debug line.
#define QV_LOG_ECHO(since, ...)                                                                           \
    ::qv::log_line(::qv::errors_logged_here() == (since) ? ::qv::LogLevel::Error : ::qv::LogLevel::Debug, \
                   __FILE__, __LINE__, __func__, __VA_ARGS__)
