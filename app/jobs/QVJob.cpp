/*
 * Carries a job from ready through running to ended. A reply, a time-out and a kill all end it
 * through finish(), whose state check lets the first one win and drops the others. Work from other
 * threads comes back as closures that hold a weak copy of m_alive and look at the job only on
 * main.
 */
#include "jobs/QVJob.h"

#include "platform/MainQueue.h"
#include "tools/QVPrivateTools.h"

QVJob::QVJob(QObject *parent) : QObject(parent) {}

QVJob::~QVJob() = default;

QString QVJob::textForCode(int64_t code) {
    if (qvIsQuietCode(code)) return QString();
    if (code == kQVTimedOutCode || code == kQVNoReplyCode)
        return QVPrivateTools::localizedOrKey(QStringLiteral("QV_Job_Device_Not_Answering"));
    return QVPrivateTools::getErrorMessage(code);
}

void QVJob::start() {
    if (m_state != State::Ready) return;
    m_state = State::Running;
    // Stays true after the end, so finish() can tell a job that ran from one killed before
    // start(), which announces no folders.
    m_sent = true;
    armTimeout();
    Q_EMIT started();
    doStart();
}

void QVJob::kill(int64_t code) {
    if (m_state == State::Ended) return;
    // Read before finish() changes the state: a job not yet started has no request to cancel.
    const bool wasRunning = m_state == State::Running;
    finish(code);
    if (wasRunning) doKill();
}

void QVJob::finish(int64_t code, const QString &text) {
    if (m_state == State::Ended) return;
    // Set before result is emitted, so a handler that calls kill() or finish() again does nothing.
    m_state = State::Ended;
    m_timeout.cancel();
    m_code = code;
    m_text = text.isEmpty() ? textForCode(code) : text;
    Q_EMIT result(code, m_text);
    if (m_sent && !m_changedFolders.isEmpty()) QVFolderChanges::shared().announce(m_changedFolders);
    if (m_autoDelete) deleteLater();
}

QVJob::MainPoster QVJob::mainPoster() const {
    std::weak_ptr<QVJob *> alive = m_alive;
    return [alive](std::function<void()> fn) {
        plat::MainQueue::post([alive, fn = std::move(fn)] {
            // Checked when the work runs, not when it is posted: the job may end or be deleted in
            // between.
            const auto job = alive.lock();
            if (job && (*job)->isRunning()) fn();
        });
    };
}

QVJob::MainPoster QVJob::mainRunner() const {
    std::weak_ptr<QVJob *> alive = m_alive;
    const MainPoster post = mainPoster();
    return [alive, post](std::function<void()> fn) {
        if (!plat::isMainThread()) return post(std::move(fn));
        const auto job = alive.lock();
        if (job && (*job)->isRunning()) fn();
    };
}

std::function<void(qint64, qint64)> QVJob::progressReporter() const {
    const MainPoster post = mainPoster();
    QVJob *self = const_cast<QVJob *>(this);  // touched only on main, while alive
    return [post, self](qint64 done, qint64 total) {
        post([self, done, total] {
            self->armTimeout();
            Q_EMIT self->progress(done, total);
        });
    };
}

void QVJob::armTimeout() {
    if (m_timeoutMs <= 0) return;
    m_timeout = plat::Scheduler::current().after(m_timeoutMs, this, [this] {
        if (isRunning()) kill(kQVTimedOutCode);
    });
}
