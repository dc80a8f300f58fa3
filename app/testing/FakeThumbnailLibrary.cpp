/*
 * Runs thumbnail requests through two queues, waiting and running, and writes a real picture file
 * for each one that succeeds. An insert, a finished request and a close all lead to startWaiting,
 * which fills free running places from the front of the waiting queue. Completions are called
 * directly, not posted, so they may re-enter this object; a request is therefore taken out of its
 * queue before its completion runs.
 */
#include "testing/FakeThumbnailLibrary.h"

#include <QDir>
#include <QImage>

#include "tools/QVFileManager.h"

FakeThumbnailLibrary::FakeThumbnailLibrary(int latencyMs) : m_latencyMs(latencyMs) {}

FakeThumbnailLibrary::~FakeThumbnailLibrary() {
    // Pending requests are discarded without calling their completions.
    m_running.clear();
    m_waiting.clear();
}

void FakeThumbnailLibrary::insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                                   QVNasImageDownCompletion completion) {
    m_all.append(info);
    m_waiting.push_back({info, std::move(completion), {}, ++m_nextId});
    startWaiting();
}

void FakeThumbnailLibrary::startWaiting() {
    while (m_running.size() < size_t(kRunningLimit) && !m_waiting.empty()) {
        Request r = std::move(m_waiting.front());
        m_waiting.pop_front();
        const uint64_t id = r.id;
        // With no latency there is no timer, and the request runs until finishRunning or a close
        // ends it.
        if (m_latencyMs > 0)
            r.timer =
                plat::Scheduler::current().after(m_latencyMs, &m_context, [this, id] { finish(id, true); });
        m_running.push_back(std::move(r));
        m_peak = std::max(m_peak, int(m_running.size()));
    }
}

// Looks the request up by id because positions shift; an id that has already gone is ignored.
void FakeThumbnailLibrary::finish(uint64_t id, bool success) {
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        if (it->id != id) continue;
        Request r = std::move(*it);
        m_running.erase(it);
        if (success) {
            const QString dir = cacheFolder(1, r.info->partition);
            QDir().mkpath(dir);
            QImage img(48, 36, QImage::Format_RGB32);
            img.fill(m_colour);
            // A failed save turns the answer into 0, so 1 is reported only when the file was
            // written.
            success = img.save(dir + '/' + r.info->cacheName, "PNG");
        }
        if (r.completion) r.completion(r.info, success ? 1.0f : 0.0f);
        startWaiting();
        return;
    }
}

void FakeThumbnailLibrary::finishRunning(int n, bool success) {
    // Each finish can pull in a waiting request, so n may exceed the running limit: 12 with 10
    // running and 5 waiting ends 12.
    for (int i = 0; i < n && !m_running.empty(); ++i) finish(m_running.front().id, success);
}

void FakeThumbnailLibrary::closeRemoveAllRequest() {
    close([](const Request &) { return true; });
}

void FakeThumbnailLibrary::closeRemoveRequestsOf(const void *owner) {
    close([owner](const Request &r) { return r.info->owner == owner; });
}

void FakeThumbnailLibrary::close(const std::function<bool(const Request &)> &mine) {
    ++m_closeCalls;
    std::deque<Request> waiting;
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (mine(*it)) {
            ++m_drops;
            it = m_running.erase(it);  // dropped without a call
        } else {
            ++it;
        }
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (mine(*it)) {
            ++m_drops;
            waiting.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    // Other owners' requests take the freed places before the closed ones are answered, so
    // requests inserted by those completions queue behind them.
    startWaiting();
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        if (it->completion) it->completion(it->info, 0.0f);
}
