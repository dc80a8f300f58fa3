/*
 * Carries SIGTERM from the signal handler to the event loop through a pipe. The handler finds the
 * write end in g_writeFd, which also marks an active instance: a second one made meanwhile
 * installs nothing. Setup publishes the descriptor before installing the handler; teardown
 * restores the old action before withdrawing it.
 */
#include "shell/TerminationSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"

namespace {

std::atomic<int> g_writeFd{-1};
struct sigaction g_previous;

void onTerm(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const char byte = 'T';
        // A full pipe already holds a wake-up: nothing is lost by a write that fails.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal(std::function<void()> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the descriptor without a lock");
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and the loop in readPipe
    // ends once it is drained.
    if (g_writeFd.load() >= 0 || ::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_writeFd.store(m_fds[1]);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = &onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, &g_previous) != 0) {
        g_writeFd.store(-1);
        ::close(m_fds[0]);
        ::close(m_fds[1]);
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::readPipe);
    m_installed = true;
}

TerminationSignal::~TerminationSignal() {
    if (!m_installed) return;
    ::sigaction(SIGTERM, &g_previous, nullptr);
    g_writeFd.store(-1);
    // Deleted while its descriptor is still open; left to QObject's child cleanup, it would
    // outlive the close.
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignal::readPipe() {
    // Every byte written so far: signals that came together are answered once.
    char buf[64];
    while (::read(m_fds[0], buf, sizeof(buf)) > 0) {
    }
    QVF_LOG_INFO(QStringLiteral("SIGTERM received: quitting"));
    if (m_onSignal) m_onSignal();
}
