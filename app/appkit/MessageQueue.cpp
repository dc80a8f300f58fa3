/*
 * Decides which progress box of a window is on screen, from three places: held waits, queued
 * notices and the one current notice. The calls post, hold and finish first forget the box, then
 * put it in its new place and run pump, which picks the box to show, starts a notice's timer and
 * suppresses the others. A box leaves through its own hidden, removed or destroying signal, which
 * ended turns into clean-up and another pump. Waits tied to a job end the same way, since jobEnded
 * only hides their box.
 */
#include "appkit/MessageQueue.h"

#include <QMainWindow>
#include <QWidget>
#include <algorithm>

#include "appkit/ProgressOverlay.h"

namespace appkit {

MessageQueue::MessageQueue(QWidget *window) : QObject(window) {
    setObjectName(QStringLiteral("messageQueue"));
}

MessageQueue *MessageQueue::of(QWidget *widget) {
    if (widget == nullptr) return nullptr;
    QWidget *window = widget->window();
    for (QObject *child : window->children())
        if (auto *q = qobject_cast<MessageQueue *>(child)) return q;
    return new MessageQueue(window);
}

void MessageQueue::track(ProgressOverlay *box) {
    // Dropping earlier connections first keeps a box that is tracked again from reporting its end
    // twice.
    disconnect(box, nullptr, this, nullptr);
    connect(box, &ProgressOverlay::hidden, this, [this, box] { ended(box); });
    connect(box, &ProgressOverlay::removed, this, [this, box] { ended(box); });
    // Heard while the box is still a ProgressOverlay (QObject::destroyed comes once it is a bare QWidget).
    connect(box, &ProgressOverlay::destroying, this, [this, box] { ended(box); });
}

void MessageQueue::untrack(ProgressOverlay *box) {
    if (box != nullptr) disconnect(box, nullptr, this, nullptr);
}

// Neither hides the box nor pumps, so one that is on screen stays up while the caller puts it in
// its new place.
bool MessageQueue::forget(ProgressOverlay *box) {
    const auto is = [box](const Entry &e) { return e.box == box; };
    m_holds.removeIf(is);
    m_notices.removeIf(is);
    const bool wasCurrent = m_hasCurrent && m_current.box == box;
    if (wasCurrent) {
        m_hasCurrent = false;
        m_current = {};
        m_timer.cancel();
    }
    untrack(box);
    return wasCurrent;
}

void MessageQueue::ended(QObject *box) {
    // Matched by address; a box already gone has a null pointer.
    const auto gone = [box](const Entry &e) { return e.box.isNull() || e.box.data() == box; };
    m_holds.removeIf(gone);
    m_notices.removeIf(gone);
    if (m_hasCurrent && gone(m_current)) {
        m_hasCurrent = false;
        m_current = {};
        m_timer.cancel();
    }
    if (auto *b = qobject_cast<ProgressOverlay *>(box)) {
        untrack(b);
        b->setSuppressed(false);  // its own again: a later show of it is not held back
    }
    pump();
}

// Collects the old boxes before hiding them, and untracks each first: its hidden signal would
// otherwise reach ended and pump while the caller is still rearranging the lists.
void MessageQueue::replaceKind(const QString &kind, ProgressOverlay *keep) {
    QList<QPointer<ProgressOverlay>> replaced;
    if (m_hasCurrent && m_current.kind == kind && m_current.box != keep) {
        replaced.append(m_current.box);
        m_hasCurrent = false;
        m_current = {};
        m_timer.cancel();
    }
    for (qsizetype i = 0; i < m_notices.size();) {
        if (m_notices[i].kind == kind && m_notices[i].box != keep) {
            replaced.append(m_notices[i].box);
            m_notices.removeAt(i);
        } else {
            ++i;
        }
    }
    for (const QPointer<ProgressOverlay> &old : replaced) {
        if (!old) continue;
        untrack(old);
        old->hideAnimated(false);  // gone at once; removed when its owner made it so
        if (old) old->setSuppressed(false);
    }
}

void MessageQueue::post(ProgressOverlay *box, int64_t durationMs, const QString &kind) {
    if (box == nullptr) return;
    const QString k = kind.isEmpty() ? box->labelText() : kind;
    // Forgotten before the search below, so a box posted again does not find its own old place.
    forget(box);
    // A replaced notice leaves its place to the newer one (the front when it was on screen).
    qsizetype at = m_notices.size();
    if (m_hasCurrent && m_current.kind == k) {
        at = 0;
    } else {
        // With kinds A, B, C waiting, a new B finds index 1; the old B is removed and the new one
        // goes in at 1, ahead of C.
        for (qsizetype i = 0; i < m_notices.size(); ++i)
            if (m_notices[i].kind == k) {
                at = i;
                break;
            }
    }
    replaceKind(k, box);
    track(box);
    m_notices.insert(std::min(at, m_notices.size()), Entry{box, k, durationMs, false});
    pump();
}

void MessageQueue::hold(ProgressOverlay *box) {
    if (box == nullptr) return;
    forget(box);
    track(box);
    // The newest hold goes last, where pump looks; when it ends, the hold before it returns to the
    // screen.
    m_holds.append(Entry{box, QString(), 0, false});
    pump();
}

void MessageQueue::finish(ProgressOverlay *box, int64_t durationMs, const QString &kind) {
    if (box == nullptr) return;
    const auto is = [box](const Entry &e) { return e.box == box; };
    const bool known = (m_hasCurrent && m_current.box == box) ||
                       std::any_of(m_holds.begin(), m_holds.end(), is) ||
                       std::any_of(m_notices.begin(), m_notices.end(), is);
    // A box that already ended, or was never queued, is not brought back by a late finish.
    if (!known) return;
    const QString k = kind.isEmpty() ? box->labelText() : kind;
    forget(box);
    // Read after forget, which leaves the box's visibility alone. When true, the entry counts as
    // started and pump does not show it a second time.
    const bool onScreen = box->isShown() && !box->isSuppressed();
    replaceKind(k, box);
    track(box);
    m_notices.prepend(Entry{box, k, durationMs, onScreen});
    pump();
}

ProgressOverlay *MessageQueue::holdWhile(QObject *job, const QString &text, QWidget *on) {
    QWidget *host = on;
    if (host == nullptr) {
        host = qobject_cast<QWidget *>(parent());
        if (auto *mw = qobject_cast<QMainWindow *>(host); mw != nullptr && mw->centralWidget() != nullptr)
            host = mw->centralWidget();
    }
    if (host == nullptr || job == nullptr) return nullptr;
    auto *box = new ProgressOverlay(host);
    box->setMode(ProgressOverlay::Mode::Indeterminate);
    box->setLabelText(text);
    box->setRemoveFromSuperViewOnHide(true);
    m_jobs.append({QPointer<QObject>(job), QPointer<ProgressOverlay>(box)});
    // The job's one result, by name: the job layer sits above this one.
    if (job->metaObject()->indexOfSignal("result(qint64,QString)") >= 0)
        connect(job, SIGNAL(result(qint64, QString)), this, SLOT(jobEnded()));
    // Covers a job that goes away without a result. If both signals come, the first removes the
    // pair and disconnects the job.
    connect(job, &QObject::destroyed, this, [this] { jobEnded(); });
    hold(box);
    return box;
}

void MessageQueue::jobEnded() {
    QObject *job = sender();
    QList<QPointer<ProgressOverlay>> ending;
    for (qsizetype i = 0; i < m_jobs.size();) {
        // A destroyed job has left its QPointers already.
        if (m_jobs[i].first.isNull() || m_jobs[i].first.data() == job) {
            ending.append(m_jobs[i].second);
            m_jobs.removeAt(i);
        } else {
            ++i;
        }
    }
    if (job != nullptr) disconnect(job, nullptr, this, nullptr);
    for (const QPointer<ProgressOverlay> &box : ending)
        if (box) box->hideAnimated(true);
}

ProgressOverlay *MessageQueue::current() const {
    if (!m_holds.isEmpty()) return m_holds.last().box;
    return m_hasCurrent ? m_current.box.data() : nullptr;
}

QList<ProgressOverlay *> MessageQueue::waiting() const {
    QList<ProgressOverlay *> out;
    for (const Entry &e : m_notices)
        if (e.box) out.append(e.box);
    return out;
}

int MessageQueue::heldCount() const {
    return static_cast<int>(m_holds.size());
}

// Brings the screen in line with the lists after a change. Waits come first, then the current
// notice, then the next queued one; a notice that is already current with no wait above it keeps
// its running timer.
void MessageQueue::pump() {
    m_holds.removeIf([](const Entry &e) { return e.box.isNull(); });
    if (!m_holds.isEmpty() && m_hasCurrent) {
        // A wait takes the window: the notice on screen steps back and gets its whole time later.
        m_timer.cancel();
        // Its started flag goes with it, so on its return the box is only unsuppressed, not shown
        // anew.
        m_notices.prepend(m_current);
        m_hasCurrent = false;
        m_current = {};
    }
    if (m_holds.isEmpty() && !m_hasCurrent) {
        while (!m_notices.isEmpty()) {
            Entry e = m_notices.takeFirst();
            if (!e.box) continue;
            m_current = e;
            m_hasCurrent = true;
            m_timer = plat::Scheduler::current().after(e.durationMs, this, [this] { dismissCurrent(); });
            break;
        }
    }
    // Everything but the box on screen stays off it.
    Entry *onScreen = !m_holds.isEmpty() ? &m_holds.last() : (m_hasCurrent ? &m_current : nullptr);
    // Entries are compared by address, so onScreen is taken after the lists have settled; changing
    // m_holds from here on could leave it dangling.
    const auto keepOff = [onScreen](const Entry &e) {
        if (e.box && &e != onScreen && e.box->isShown()) e.box->setSuppressed(true);
    };
    for (const Entry &e : m_holds) keepOff(e);
    for (const Entry &e : m_notices) keepOff(e);
    if (onScreen != nullptr && onScreen->box) {
        onScreen->box->setSuppressed(false);
        // Shown once: a box on its way out (hidden by its owner, fading) is not brought back.
        if (!onScreen->started) {
            onScreen->started = true;
            if (!onScreen->box->isShown()) onScreen->box->showAnimated(true);
        }
    }
}

void MessageQueue::dismissCurrent() {
    if (!m_hasCurrent) return;
    // The entry stays current during the fade, so pump starts no other notice until ended clears
    // it. A box already gone can send no hidden signal, so that case clears and pumps here.
    QPointer<ProgressOverlay> box = m_current.box;
    if (!box) {
        m_hasCurrent = false;
        m_current = {};
        pump();
        return;
    }
    // Its hidden() (now, or after the fade) ends it and brings the next one.
    box->hideAnimated(true);
}

}  // namespace appkit
