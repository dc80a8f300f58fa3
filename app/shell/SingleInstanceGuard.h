// One running program per HOME. The first launch holds an exclusive lock on a file in its data folder (taken
// before anything else, so two launches at the same moment cannot both win) and listens on a local socket
// in XDG_RUNTIME_DIR (owner-only, named after that lock file); a second launch finds the lock held, sends the
// first the reopen message and leaves. The first may not listen yet (it is still starting): the second
// tries again until it has been heard or a bound has passed. The socket takes that one message and nothing
// else: any other bytes, or more of them, close the connection.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

class SingleInstanceGuard : public QObject {
    Q_OBJECT
  public:
    static constexpr char kReopenMessage[] = "reopen\n";
    // How long a second launch keeps trying to reach a first one that holds the lock but does not listen.
    static constexpr int kReachBoundMs = 10000;

    explicit SingleInstanceGuard(const QString &name = QStringLiteral("tessera"), QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the lock; needs no application object. True when this process holds it (or when no lock file
    // could be made: then it goes on alone), false when another instance holds it.
    bool lock();
    // Takes the lock when that has not been tried yet. Holding it: listens and answers true. Otherwise asks
    // the holder to reopen (within kReachBoundMs) and answers false.
    bool claim();
    bool isPrimary() const { return m_server != nullptr; }
    // Lets the next launch in now: stops listening and drops the lock, as the destructor does (for a process
    // that ends without running it).
    void release();
    QString socketPath() const { return m_path; }
    QString lockPath() const { return m_lockPath; }
    // Runs on the main thread for each well-formed reopen message; a message that came before the handler
    // runs it once it is set.
    void setReopenHandler(std::function<void()> handler);
    // Sends the message as a second launch does, once; true when the first instance took it.
    static bool sendReopen(const QString &socketPath, int timeoutMs = 3000);
    // Sends it until the first instance took it or `boundMs` has passed.
    static bool sendReopenWithin(const QString &socketPath, int boundMs);

  private:
    void onNewConnection();
    enum class Lock { Untried, Held, HeldElsewhere, Unavailable };
    QString m_path;
    QString m_lockPath;
    Lock m_lock = Lock::Untried;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_onReopen;
    bool m_reopenHeld = false;
};
