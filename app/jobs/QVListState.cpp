#include "jobs/QVListState.h"

QVListState::QVListState(QObject *parent) : QObject(parent) {}

void QVListState::run(QVJob *job, Kind kind) {
    if (m_job) {
        QVJob *old = m_job;
        m_job = nullptr;
        old->kill(kQVSupersededCode);
    }
    m_job = job;
    m_kind = kind;
    // Queued behind the list's own handler, which was connected first.
    connect(job, &QVJob::result, this,
            [this, job](qint64 code, const QString &text) { jobEnded(job, code, text); });
    update();
    job->start();
}

void QVListState::cancel() {
    if (!m_job) return;
    QVJob *old = m_job;
    m_job = nullptr;
    old->kill(kQVCancelledCode);
    update();
}

void QVListState::setRowCount(int rows) {
    if (m_rows == rows) return;
    m_rows = rows;
    update();
}

void QVListState::jobEnded(QVJob *job, int64_t code, const QString &text) {
    if (job != m_job) return;  // superseded or cancelled: its end changes nothing
    m_job = nullptr;
    if (code == kQVCancelledCode || code == kQVSupersededCode) {
        update();
        return;
    }
    m_answered = true;
    m_failureCode = code == kQVSuccessCode ? kQVSuccessCode : code;
    m_failedKind = m_kind;
    m_failureText = code == kQVSuccessCode ? QString() : text;
    update();
}

void QVListState::update() {
    State next;
    if (m_rows > 0)
        next = State::Filled;
    else if (m_job && m_kind != Kind::Refresh)
        next = State::Loading;
    else if (m_failureCode != kQVSuccessCode)
        next = State::Failed;
    else if (m_answered)
        next = State::Empty;
    else
        next = m_job ? State::Loading : State::Idle;
    m_state = next;
    Q_EMIT changed();
}
