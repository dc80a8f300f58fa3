// SIGTERM (a desktop session's log-out or the system's shutdown, a service manager's stop, `kill`) turned
// into a call on the main thread, so that the program ends the way Quit ends it rather than at once with 143.
// The handler only writes a byte into a pipe (async-signal-safe); a socket notifier on the pipe's other end
// calls `onSignal` from the event loop. One at a time; its end puts the previous action back.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TerminationSignal final : public QObject {
  public:
    explicit TerminationSignal(std::function<void()> onSignal, QObject *parent = nullptr);
    ~TerminationSignal() override;
    TerminationSignal(const TerminationSignal &) = delete;
    TerminationSignal &operator=(const TerminationSignal &) = delete;

    // False when the pipe or the handler could not be made (the default action stays).
    bool installed() const { return m_installed; }

  private:
    void readPipe();

    std::function<void()> m_onSignal;
    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
