// One message at a time per window. The self-dismissing boxes (brief notices, the shared box's prompts) wait
// their turn and each is shown its full time; a newer one of the same kind takes the place of an older one,
// waiting or shown. "Please wait" boxes (a spinner, a bar, a text that stays) are shown at once and stay
// until their owner hides or removes them; while one is up the notices wait, and one on screen steps back
// and gets its full time again afterwards. Of several waits the newest is on screen.
// The boxes stay their owners' (BaseViewController, the shared box): the queue only says when each is on
// screen, through ProgressOverlay's show, suppression and hide. Times come from plat::Scheduler::current().
// Main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

#include "platform/Scheduler.h"

class QWidget;

namespace appkit {

class ProgressOverlay;

class MessageQueue final : public QObject {
    Q_OBJECT
  public:
    static constexpr int64_t kNoticeMs = 2000;

    // The queue of the window `widget` is in, made on first use (it lives as long as that window).
    static MessageQueue *of(QWidget *widget);

    // A self-dismissing box: shown when its turn comes, hidden (animated) `durationMs` later. `kind` groups
    // the messages that replace each other; empty: the box's text. Posting a box the queue already has
    // moves it to the back with the new time.
    void post(ProgressOverlay *box, int64_t durationMs, const QString &kind = {});
    // A "please wait" box, shown now; it ends when it is hidden or removed (or destroyed).
    void hold(ProgressOverlay *box);
    // A box the queue has (waiting or held) turns into a notice that is next: shown for `durationMs` once
    // nothing else holds the window (at once, without a new show, when it is the box on screen).
    void finish(ProgressOverlay *box, int64_t durationMs, const QString &kind = {});
    // A "please wait" box with `text` on `on` (null: the window's content) for the life of `job`: it ends
    // when the job emits result(qint64, QString) or is destroyed. The box, or null without a window.
    ProgressOverlay *holdWhile(QObject *job, const QString &text, QWidget *on = nullptr);

    // The box on screen, if any; the notices still to come, in order.
    ProgressOverlay *current() const;
    QList<ProgressOverlay *> waiting() const;
    int heldCount() const;

  private Q_SLOTS:
    void jobEnded();

  private:
    struct Entry {
        QPointer<ProgressOverlay> box;
        QString kind;
        int64_t durationMs = 0;
        bool started = false;  // shown by the queue (or on screen already when it came)
    };
    explicit MessageQueue(QWidget *window);
    void track(ProgressOverlay *box);
    void untrack(ProgressOverlay *box);
    // Forgets the box wherever it is; true when it was the notice on screen.
    bool forget(ProgressOverlay *box);
    void ended(QObject *box);
    void replaceKind(const QString &kind, ProgressOverlay *keep);
    void pump();
    void showCurrent();
    void dismissCurrent();

    QList<Entry> m_holds;    // oldest first; the last one is on screen
    QList<Entry> m_notices;  // waiting, in order
    Entry m_current;         // the notice on screen
    bool m_hasCurrent = false;
    plat::TimerHandle m_timer;
    QList<QPair<QPointer<QObject>, QPointer<ProgressOverlay>>> m_jobs;
};

}  // namespace appkit
