// One long operation a window asks for (a list page, a copy, a rename...), with one life cycle for all:
// start() once, kill() at any time, progress while it runs, and exactly one result(code, text) on the main
// thread, whatever ends it: success, a device error, a time-out, a lost network, a cancel, or a newer
// request of the same list (superseded). Answers that come after the result (a late reply, a reply on a
// worker racing a kill) are dropped, so a window never sees a job speak twice or after it was killed.
//  - The text is the error-message table's for the code ("" for the quiet codes: success, cancel,
//    superseded); a subclass may give its own where the device sent one the table lacks.
//  - A time-out (0: none) counts from start() and from each progress report: a device that stops
//    answering ends the job with kQVTimedOutCode, read as unreachable.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "jobs/QVFolderChanges.h"
#include "platform/Scheduler.h"
#include "tools/QVResultCodes.h"

class QVJob : public QObject {
    Q_OBJECT
  public:
    enum class State { Ready, Running, Ended };
    // Work handed to main for a job (see mainPoster()).
    using MainPoster = std::function<void(std::function<void()>)>;

    explicit QVJob(QObject *parent = nullptr);
    ~QVJob() override;

    // Starts the job; a second call, or a call after kill(), does nothing.
    void start();
    // Ends a running job now with `code` (cancelled unless a list supersedes it); the request under way
    // is cancelled where the device can. A job not started ends too, so its result is never missing.
    void kill(int64_t code = kQVCancelledCode);

    void setTimeoutMs(int64_t ms) { m_timeoutMs = ms; }
    int64_t timeoutMs() const { return m_timeoutMs; }
    // The device folders an operation changes: announced to every open list (QVFolderChanges) when a
    // started job ends in any way, since a failed or cancelled operation may have changed some entries.
    void setChangedFolders(QList<QVFolderRef> folders) { m_changedFolders = std::move(folders); }
    // Deleted soon after its result (deleteLater), unless told otherwise.
    void setAutoDelete(bool on) { m_autoDelete = on; }

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    bool hasEnded() const { return m_state == State::Ended; }
    int64_t code() const { return m_code; }
    QString text() const { return m_text; }
    bool succeeded() const { return m_state == State::Ended && m_code == kQVSuccessCode; }

    // The text the user reads for a code ("" for success, cancel and superseded).
    static QString textForCode(int64_t code);

  Q_SIGNALS:
    void started();
    void progress(qint64 done, qint64 total);
    // Exactly once, on the main thread.
    void result(qint64 code, const QString &text);

  protected:
    // Sends the request. Called on main by start().
    virtual void doStart() = 0;
    // Cancels the request under way, if the device can (the result is already delivered).
    virtual void doKill() {}

    // Ends the job on main with this code and text (empty: the table's). Ignored once ended.
    void finish(int64_t code, const QString &text = QString());
    // Made on main (in doStart), called from any thread, also after the job is gone: runs the work
    // given on main while the job still runs, and drops it once the job has ended or is deleted. Replies
    // from workers come back through it; nothing on a worker touches the job itself.
    MainPoster mainPoster() const;
    // As mainPoster, but the work runs at once when given on main (a service answering on main needs no
    // second turn of the main loop); from another thread it is posted as mainPoster does.
    MainPoster mainRunner() const;
    // As mainPoster, for progress: re-arms the time-out, emitted on main while running.
    std::function<void(qint64 done, qint64 total)> progressReporter() const;

  private:
    void armTimeout();

    State m_state = State::Ready;
    int64_t m_code = kQVNoResponseCode;
    QString m_text;
    int64_t m_timeoutMs = 0;
    bool m_autoDelete = true;
    bool m_sent = false;
    QList<QVFolderRef> m_changedFolders;
    plat::TimerHandle m_timeout;
    // Weak copies go to workers; the job, its checks and its deletion all live on main.
    std::shared_ptr<QVJob *> m_alive = std::make_shared<QVJob *>(this);
};
