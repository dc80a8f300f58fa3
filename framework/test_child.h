// A helper process for the framework tests (a stub service): started with posix_spawnp, its standard output
// read through a pipe, its standard error shared with the test; killed and reaped on destruction.
//
// Not QProcess: Qt starts its children with clone(CLONE_VM | CLONE_VFORK), and ThreadSanitizer's clone hook
// then runs its fork bookkeeping inside the child, on the parent's memory. From then on the test process's
// picture of its threads is wrong: locks taken on the main thread stop counting and every hand-over between
// threads is reported as a race (or TSan dies with "starting new threads after multi-threaded fork").
// glibc's posix_spawn clones internally, past the hook, and the child only calls exec.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

extern char **environ;

namespace fwtest {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    // Starts `program` (looked up on PATH) with `args`; false when it could not be started.
    bool start(const QString &program, const QStringList &args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<QByteArray> words{program.toLocal8Bit()};
        for (const QString &a : args) words.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // Nothing else of ours (sockets of the client under test) stays open in the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        m_pid = pid;
        m_out = fds[0];
        return true;
    }

    // Sends `sig` to the child (SIGSTOP, SIGCONT...): false when none runs or the signal was refused.
    bool signal(int sig) { return m_pid > 0 && kill(m_pid, sig) == 0; }

    // The next line of standard output (without its end), once it comes; empty when the child closed its
    // output (it ended) first. No bound of its own: a helper's banner comes when the machine gets to it, and
    // the test's time-out bounds the wait.
    QByteArray readLine() { return readLineWithin(-1); }
    // The same, waiting at most `ms`; empty when none came.
    QByteArray readLine(int ms) { return readLineWithin(ms); }

    // Asks the child to stop (SIGTERM) and returns what it printed until it closed its output, waiting at
    // most `ms` (then it is killed); the child is reaped.
    QByteArray terminate(int ms) {
        if (m_pid <= 0) return {};
        kill(m_pid, SIGTERM);
        QElapsedTimer t;
        t.start();
        while (m_out >= 0 && t.elapsed() < ms) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(ms - t.elapsed())) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) break;
            m_buffer.append(chunk, static_cast<qsizetype>(n));
        }
        if (t.elapsed() >= ms) kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return std::exchange(m_buffer, {});
    }

  private:
    // `ms` < 0: no bound.
    QByteArray readLineWithin(int ms) {
        QElapsedTimer t;
        t.start();
        while (m_out >= 0 && !m_buffer.contains('\n') && (ms < 0 || t.elapsed() < ms)) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, ms < 0 ? -1 : static_cast<int>(ms - t.elapsed())) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) break;  // the child closed its output or died
            m_buffer.append(chunk, static_cast<qsizetype>(n));
        }
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) return {};
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return line;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    QByteArray m_buffer;
};

}  // namespace fwtest
