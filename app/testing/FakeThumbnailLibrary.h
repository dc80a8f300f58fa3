// A stand-in for the image library with its running limit and a fixed latency: at most 10 requests run at
// once, the rest wait; a running request ends after a fixed latency on the scheduler's time (or when the test
// finishes it, latency 0), writing a small picture into the thumbnail cache under the request's cache name.
// closeRemoveAllRequest answers the waiting requests with 0, newest first, and drops the running ones without
// a call; closeRemoveRequestsOf does the same for one owner's requests.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <deque>
#include <functional>

#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/Scheduler.h"

class FakeThumbnailLibrary final : public QVNasImageDownLibrary {
  public:
    static constexpr int kRunningLimit = 10;
    explicit FakeThumbnailLibrary(int latencyMs = 0);
    ~FakeThumbnailLibrary() override;

    void insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                 QVNasImageDownCompletion completion) override;
    void closeRemoveAllRequest() override;
    void closeRemoveRequestsOf(const void *owner) override;

    // Ends the oldest running requests: with a picture in the cache (1.0), or failed (0).
    void finishRunning(int n, bool success = true);
    // Pictures written look like this colour.
    void setColour(const QColor &c) { m_colour = c; }

    QList<QVNasImageDownInfoPtr> requests() const { return m_all; }
    int running() const { return int(m_running.size()); }
    int waiting() const { return int(m_waiting.size()); }
    int peakRunning() const { return m_peak; }
    int drops() const { return m_drops; }
    int closeCalls() const { return m_closeCalls; }

  private:
    struct Request {
        QVNasImageDownInfoPtr info;
        QVNasImageDownCompletion completion;
        plat::TimerHandle timer;
        uint64_t id = 0;
    };
    void close(const std::function<bool(const Request &)> &mine);
    void startWaiting();
    void finish(uint64_t id, bool success);

    int m_latencyMs;
    QColor m_colour{57, 148, 239};
    QObject m_context;
    QList<QVNasImageDownInfoPtr> m_all;
    std::deque<Request> m_running;
    std::deque<Request> m_waiting;
    uint64_t m_nextId = 0;
    int m_peak = 0;
    int m_drops = 0;
    int m_closeCalls = 0;
};
