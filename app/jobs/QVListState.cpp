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
    m_changeHeld = false;
    m_spacing.cancel();
    old->kill(kQVCancelledCode);
    update();
}

bool QVListState::takeFolderChange() {
    if ((m_job && m_kind != Kind::More) || m_spacing.isActive()) {
        m_changeHeld = true;
        return false;
    }
    return true;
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
        m_changeHeld = false;
        update();
        return;
    }
    m_answered = true;
    m_failureCode = code == kQVSuccessCode ? kQVSuccessCode : code;
    m_failedKind = m_kind;
    m_failureText = code == kQVSuccessCode ? QString() : text;
    update();
    // After a refresh too: a change that comes soon after it waits the spacing, so that a stream of changes
    // asks a few listings a second however fast the device answers.
    if ((m_changeHeld || m_kind == Kind::Refresh) && !m_spacing.isActive())
        m_spacing = plat::Scheduler::current().after(kChangeSpacingMs, this, [this] {
            // A request started meanwhile (the list's own): its end asks for the change.
            if (!m_changeHeld || (m_job && m_kind != Kind::More)) return;
            m_changeHeld = false;
            Q_EMIT refreshDue();
        });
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
