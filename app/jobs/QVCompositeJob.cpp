#include "jobs/QVCompositeJob.h"

QVCompositeJob::QVCompositeJob(QObject *parent) : QVJob(parent) {}

QVCompositeJob::~QVCompositeJob() = default;

QList<QVJob *> QVCompositeJob::subjobs() const {
    QList<QVJob *> out;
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
        if (isRunning()) subjobEnded(job, code, text);
    });
    return job;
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
    if (subjobs().isEmpty()) finish(kQVSuccessCode);
}

void QVCompositeJob::doKill() {
    // Copies: each kill removes its job from the list.
    const QList<QPointer<QVJob>> running = m_subjobs;
    m_subjobs.clear();
    for (const QPointer<QVJob> &j : running)
        if (j) j->kill();
}
