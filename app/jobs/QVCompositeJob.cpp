/*
 * Tracks subjobs in m_subjobs from being added to their result, whether started or still waiting.
 * A result goes to the callback stored in m_then, or else to subjobEnded(), and is ignored once
 * the composite has ended. Queued subjobs also sit in m_waiting, then in m_queuedRunning, and
 * startWaiting() moves them along as places free.
 */
#include "jobs/QVCompositeJob.h"

#include <utility>

QVCompositeJob::QVCompositeJob(QObject *parent) : QVJob(parent) {
    // Connected first: the waiting subjobs are dropped before anyone else hears the end.
    connect(this, &QVJob::result, this, [this] { dropWaiting(); });
}

QVCompositeJob::~QVCompositeJob() = default;

QList<QVJob *> QVCompositeJob::subjobs() const {
    QList<QVJob *> out;
    // A QPointer turns null when its job is deleted, so a subjob destroyed early is skipped.
    for (const QPointer<QVJob> &j : m_subjobs)
        if (j && !j->hasEnded()) out.append(j.data());
    return out;
}

QVJob *QVCompositeJob::addSubjob(QVJob *job) {
    if (!job) return nullptr;
    job->setParent(this);
    m_subjobs.append(job);
    connect(job, &QVJob::result, this, [this, job](qint64 code, const QString &text) {
        m_subjobs.removeAll(job);
        // Taken out before the call, so a callback that registers another step can't disturb the
        // function being run.
        const Then then = m_then.take(job);
        if (!isRunning()) return;
        if (then)
            then(code);
        else
            subjobEnded(job, code, text);
    });
    return job;
}

void QVCompositeJob::onEnd(QVJob *job, Then then) {
    if (job) m_then.insert(job, std::move(then));
}

QVJob *QVCompositeJob::step(QVJob *job, Then then) {
    // Registered first, because the job may end inside its start.
    onEnd(job, std::move(then));
    return startSubjob(job);
}

QVJob *QVCompositeJob::queueSubjob(QVJob *job, bool ahead) {
    queueSubjobs({job}, ahead);
    return job;
}

void QVCompositeJob::queueSubjobs(const QList<QVJob *> &jobs, bool ahead) {
    // With C and D waiting, queueing A and B ahead inserts at 0 and 1, giving A, B, C, D.
    qsizetype at = ahead ? 0 : m_waiting.size();
    for (QVJob *job : jobs) {
        if (!job) continue;
        addSubjob(job);
        // A place is held from its start to its result.
        connect(job, &QVJob::started, this, [this, job] { m_queuedRunning.insert(job); });
        // Qt calls slots in connection order, so this runs after addSubjob()'s handler. During
        // subjobEnded() the ended job still counts as running: at limit 1, a follow-up queued
        // ahead there waits until this removes it.
        connect(job, &QVJob::result, this, [this, job] {
            m_queuedRunning.remove(job);
            m_waiting.removeAll(job);
            if (isRunning()) startWaiting();
        });
        m_waiting.insert(at++, job);
    }
    if (isRunning()) startWaiting();
}

void QVCompositeJob::startWaiting() {
    // Once: a subjob that ends inside its start frees its place to this loop, not to a nested one.
    if (m_startingWaiting) return;
    m_startingWaiting = true;
    while (isRunning() && m_queuedRunning.size() < m_queueLimit && !m_waiting.isEmpty()) {
        const QPointer<QVJob> next = m_waiting.takeFirst();
        if (next) next->start();
    }
    m_startingWaiting = false;
}

void QVCompositeJob::dropWaiting() {
    // Emptied first, since each kill's result handler edits m_waiting.
    const QList<QPointer<QVJob>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<QVJob> &j : waiting)
        if (j) j->kill();
}

QVJob *QVCompositeJob::startSubjob(QVJob *job) {
    addSubjob(job);
    if (job) job->start();
    return job;
}

void QVCompositeJob::subjobEnded(QVJob *, int64_t code, const QString &text) {
    if (code != kQVSuccessCode) {
        finish(code, text);
        return;
    }
    // Waiting subjobs count here too, so success needs an empty queue.
    if (subjobs().isEmpty()) finish(kQVSuccessCode);
}

void QVCompositeJob::doKill() {
    // Copies: each kill removes its job from the list.
    const QList<QPointer<QVJob>> running = m_subjobs;
    m_subjobs.clear();
    for (const QPointer<QVJob> &j : running)
        if (j) j->kill();
}
