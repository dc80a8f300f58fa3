// A transfer list's request to the scheduler, which lives on the main thread: an optional command (start,
// pause or clear all), then the rows read from the scheduler's lists, and one result with them. A bulk
// command runs on the next turn of main, so the list's loading animation is drawn meanwhile; a plain read
// of the lists in memory is answered at once, with no animation to flash.
#pragma once

#include <QList>
#include <functional>
#include <utility>

#include "jobs/QVJob.h"
#include "transfers/logic/QVTaskInfo.h"

class QVTransferListJob final : public QVJob {
  public:
    using Read = std::function<QList<QVTaskInfoPtr>()>;

    // `command` empty: only the read, done in start().
    QVTransferListJob(std::function<void()> command, Read read, QObject *parent = nullptr)
        : QVJob(parent), m_command(std::move(command)), m_read(std::move(read)) {}

    bool runsCommand() const { return bool(m_command); }
    // After the result: the rows.
    const QList<QVTaskInfoPtr> &rows() const { return m_rows; }

  protected:
    void doStart() override {
        if (!m_command) return done();
        mainPoster()([this] {
            m_command();
            done();
        });
    }

  private:
    void done() {
        if (m_read) m_rows = m_read();
        finish(kQVSuccessCode);
    }

    std::function<void()> m_command;
    Read m_read;
    QList<QVTaskInfoPtr> m_rows;
};
