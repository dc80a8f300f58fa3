// The state of one list window, driven only by its jobs: a list runs its requests through run(), which
// supersedes the one under way (it ends with kQVSupersededCode and is heard no more), and reports its row
// count after each result. What the window draws follows from state():
//  - Idle: nothing asked yet, or the asking was cancelled before any answer: nothing is drawn.
//  - Loading: a job that replaces the rows runs and no row is shown: the loading indicator, nothing else.
//  - Filled: rows are shown (a load-more or a quiet refresh may run: the footer shows a load-more). When
//    the last job that brings rows (a reload, a search, a load-more) failed with rows shown, the rows are
//    not the whole answer: failedOverRows() says so and the list says it over its rows (its footer, with a
//    way to try again). A failed quiet refresh keeps its rows and says nothing.
//  - Empty: the last job succeeded with no rows: the empty picture and its words.
//  - Failed: the last job that replaces the rows failed and no row is shown: the reason in words and
//    "Try again". A cut link, a dead device and a device that stops answering all end here.
// The indicator shows only while a job of this list runs, and hides when it ends in any way.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

#include "jobs/QVJob.h"
#include "platform/Scheduler.h"

class QVListState final : public QObject {
    Q_OBJECT
  public:
    enum class State { Idle, Loading, Filled, Empty, Failed };
    // What a job does to the rows: replaces them (a first page, a reload, a new search), appends a page
    // (load-more: the footer shows it), or asks the shown pages again without the indicator (a refresh
    // after this program changed the folder).
    enum class Kind { Reload, More, Refresh };

    // How long a list's page job waits for the device: one that stops answering ends the list failed,
    // as unreachable.
    static constexpr int64_t kPageTimeoutMs = 20'000;
    // The least time between the end of a list's request and a refresh for changes announced meanwhile.
    static constexpr int64_t kChangeSpacingMs = 250;

    explicit QVListState(QObject *parent = nullptr);

    // Starts `job` as this list's request (not started yet: run() starts it). The one under way, if any,
    // is killed as superseded first. The list connects to the job's result before calling run(); the
    // state moves on after the list's own handler has run, so rowCount is the new one.
    void run(QVJob *job, Kind kind);
    // Cancels the request under way (the list goes away or the user leaves the folder).
    void cancel();

    // A change of the folder this list shows was announced. True: the list asks its shown pages again now.
    // False while a reload or a refresh is under way (it may have been answered before the change), and for
    // kChangeSpacingMs after a refresh or a request that had a change kept ended: the change is kept, and
    // refreshDue() comes once when that time is over, however many changes arrived meanwhile (not after a
    // cancel). A folder upload of many
    // files into the folder shown thus asks a few listings a second, not one per file, and the last one is
    // asked after the last change.
    bool takeFolderChange();
    // A change is kept for a refreshDue() still to come.
    bool hasChangeKept() const { return m_changeHeld; }

    // The rows the list shows now; call after each result (and whenever rows are removed or added).
    void setRowCount(int rows);

    State state() const { return m_state; }
    bool isRunning() const { return m_job != nullptr; }
    Kind runningKind() const { return m_kind; }
    // The loading indicator: while a Reload runs (over rows too: a reload replaces them), never after.
    bool showsIndicator() const { return m_job && m_kind == Kind::Reload; }
    // The footer's "loading more" while a More job runs.
    bool isLoadingMore() const { return m_job && m_kind == Kind::More; }
    // The words of the last failure ("" when the last job did not fail), for the failed state and for a
    // failed load-more's footer.
    QString failureText() const { return m_failureText; }
    int64_t failureCode() const { return m_failureCode; }
    int rowCount() const { return m_rows; }
    // Rows are shown, and the last job that brings rows failed: they are not all there is.
    bool failedOverRows() const {
        return m_state == State::Filled && m_failureCode != kQVSuccessCode && m_failedKind != Kind::Refresh;
    }

  Q_SIGNALS:
    void changed();
    // The folder changed while a request was under way: the list asks its shown pages again.
    void refreshDue();

  private:
    void jobEnded(QVJob *job, int64_t code, const QString &text);
    void update();

    QPointer<QVJob> m_job;
    Kind m_kind = Kind::Reload;
    State m_state = State::Idle;  // nothing asked yet
    int m_rows = 0;
    bool m_answered = false;
    bool m_changeHeld = false;    // a folder change arrived while a request was under way
    plat::TimerHandle m_spacing;  // the time after a request before a held change is asked for
    int64_t m_failureCode = kQVSuccessCode;
    Kind m_failedKind = Kind::Reload;  // the kind of the job that failed last
    QString m_failureText;
};
