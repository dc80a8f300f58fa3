// A job made of subjobs: an operation of several requests (a transfer task: its name check, its folder
// scan, then one request per file; copy, move, hide and delete) runs each request as a job of its own and
// ends once, on main, like any job. The composite starts its subjobs when it likes (one after the other, or
// a few side by side), hears each one's result in subjobEnded() and ends itself with finish(). A kill of the
// composite kills every subjob still running, so nothing it started speaks after it ended.
//  - A subjob belongs to its composite (its QObject parent; deleted after its result as any job).
//  - A subjob's progress is not passed on by itself: a composite reports its own.
//  - The default subjobEnded() ends the composite with the first failure, and with success once no subjob
//    is left: a plain sequence needs only doStart() and the next start in subjobEnded().
//  - Queued subjobs (queueSubjob()) run at most queueLimit() at once, in the order queued: each waits, not
//    started (its time-out not counting yet), until an earlier one ended. Those still waiting when the
//    composite ends (in any way) are killed unstarted: they send nothing, and each gives its one result.
// Main thread, as every job.
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <functional>

#include "jobs/QVJob.h"

class QVCompositeJob : public QVJob {
    Q_OBJECT
  public:
    explicit QVCompositeJob(QObject *parent = nullptr);
    ~QVCompositeJob() override;

    // The subjobs added and not ended yet, oldest first.
    QList<QVJob *> subjobs() const;
    bool hasSubjobs() const { return !subjobs().isEmpty(); }
    // Queued subjobs started and not ended yet, and those waiting for a place.
    int queuedRunning() const { return int(m_queuedRunning.size()); }
    int queuedWaiting() const { return int(m_waiting.size()); }

  protected:
    // Takes `job` (made, not started) as a subjob: its result reaches subjobEnded() while this job runs.
    // Returns it.
    QVJob *addSubjob(QVJob *job);
    // addSubjob(), then starts it (a subjob that ends inside its start has reached subjobEnded() on return).
    QVJob *startSubjob(QVJob *job);
    // How many queued subjobs run at once (at least 1; 1 unless set). Set before queueing.
    void setQueueLimit(int n) { m_queueLimit = n > 0 ? n : 1; }
    int queueLimit() const { return m_queueLimit; }
    // While this job runs: addSubjob(), started at once when fewer than queueLimit() queued subjobs run and
    // none waits, else kept waiting until a place frees, in queue order (`ahead`: before those already
    // waiting, as the next step of one that just ended; queued from its subjobEnded(), it takes the place
    // that one left). A place freed by a subjob's end is given to the waiting ones once its subjobEnded() has
    // returned.
    QVJob *queueSubjob(QVJob *job, bool ahead = false);
    // queueSubjob() for several, kept in their order (all placed before any is started).
    void queueSubjobs(const QList<QVJob *> &jobs, bool ahead = false);
    // What a step does with its subjob's result code, instead of subjobEnded().
    using Then = std::function<void(int64_t code)>;
    // `job`'s result goes to `then` (while this job runs), not to subjobEnded(); set before it starts.
    void onEnd(QVJob *job, Then then);
    // startSubjob() whose result goes to `then`: one step of a sequence.
    QVJob *step(QVJob *job, Then then);
    // A subjob without a `then` ended (it is no longer among subjobs()). Called while this job runs only.
    virtual void subjobEnded(QVJob *job, int64_t code, const QString &text);
    // Kills the subjobs still running. A subclass that overrides doKill() calls this one too.
    void doKill() override;

  private:
    QHash<QVJob *, Then> m_then;
    void startWaiting();
    void dropWaiting();

    QList<QPointer<QVJob>> m_subjobs;
    QList<QPointer<QVJob>> m_waiting;  // queued, not started yet
    int m_queueLimit = 1;
    bool m_startingWaiting = false;
    QSet<QVJob *> m_queuedRunning;  // queued, started, not ended
};
