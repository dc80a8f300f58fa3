// A job made of subjobs: an operation of several requests (a transfer task: its name check, its folder
// scan, then one request per file; copy, move, hide and delete) runs each request as a job of its own and
// ends once, on main, like any job. The composite starts its subjobs when it likes (one after the other, or
// a few side by side), hears each one's result in subjobEnded() and ends itself with finish(). A kill of the
// composite kills every subjob still running, so nothing it started speaks after it ended.
//  - A subjob belongs to its composite (its QObject parent; deleted after its result as any job).
//  - A subjob's progress is not passed on by itself: a composite reports its own.
//  - The default subjobEnded() ends the composite with the first failure, and with success once no subjob
//    is left: a plain sequence needs only doStart() and the next start in subjobEnded().
// Main thread, as every job.
#pragma once

#include <QList>
#include <QPointer>

#include "jobs/QVJob.h"

class QVCompositeJob : public QVJob {
    Q_OBJECT
  public:
    explicit QVCompositeJob(QObject *parent = nullptr);
    ~QVCompositeJob() override;

    // The subjobs added and not ended yet, oldest first.
    QList<QVJob *> subjobs() const;
    bool hasSubjobs() const { return !subjobs().isEmpty(); }

  protected:
    // Takes `job` (made, not started) as a subjob: its result reaches subjobEnded() while this job runs.
    // Returns it.
    QVJob *addSubjob(QVJob *job);
    // addSubjob(), then starts it (a subjob that ends inside its start has reached subjobEnded() on return).
    QVJob *startSubjob(QVJob *job);
    // A subjob ended (it is no longer among subjobs()). Called while this job runs only.
    virtual void subjobEnded(QVJob *job, int64_t code, const QString &text);
    // Kills the subjobs still running. A subclass that overrides doKill() calls this one too.
    void doKill() override;

  private:
    QList<QPointer<QVJob>> m_subjobs;
};
