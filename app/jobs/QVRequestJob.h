// A job of one device request: sent on main, answered on any thread, the answer turned into a typed batch
// on the thread that answered (a page of 500 entries is never converted on main), and the batch and the
// result delivered together on main. The list pages (files, hidden space, recycle bin, search, shares, the
// folder picker) and the operations of one request (rename, restore, purge, new folder) are these, each with
// its own send and convert; the operations of several (copy, move, hide, delete) are composite jobs whose
// requests are these. Each result is heard by the device-request listener too: the session, which keeps the
// word on whether the device's roads get through (QVSingletonData::deviceRequestEnded).
#pragma once

#include <memory>
#include <utility>

#include "broker/QVNasBlocks.h"
#include "jobs/QVJob.h"
#include "model/QVNasResponseInfo.h"

// The request's completion: call it once, from any thread, with the response (null: none came).
using QVJobDone = std::function<void(const QVNasResponseInfoPtr &)>;

// The one listener of every device request's result (its code), besides the request's own job: the session
// installs itself here as it is made (jobs include no session). Main thread; empty: none.
inline std::function<void(int64_t code)> &qvDeviceRequestListener() {
    static std::function<void(int64_t)> listener;
    return listener;
}

template <class Batch>
class QVRequestJob : public QVJob {
  public:
    // On main at start: sends the request and returns its handle (or null). `progress` may be called from
    // any thread while it runs.
    using Send =
        std::function<QVNasRequestInfoPtr(QVJobDone done, std::function<void(qint64, qint64)> progress)>;
    // On the answering thread: the batch of a response (called for failures and null too). A batch with
    // `int64_t codeFor(int64_t code) const` turns the response's code into the job's.
    using Convert = std::function<Batch(const QVNasResponseInfoPtr &)>;
    // On main when killed while running: cancels the request where the device can.
    using Cancel = std::function<void(const QVNasRequestInfoPtr &)>;

    QVRequestJob(Send send, Convert convert = {}, QObject *parent = nullptr)
        : QVJob(parent), m_send(std::move(send)), m_convert(std::move(convert)) {
        QObject::connect(this, &QVJob::result, this, [this](qint64 code, const QString &) {
            if (m_onDeviceRoads && qvDeviceRequestListener()) qvDeviceRequestListener()(code);
        });
    }

    void setCancel(Cancel cancel) { m_cancel = std::move(cancel); }
    // A request that is not the device's (a cloud call), or whose answer its caller judges: its result says
    // nothing of the device's roads.
    void setOffTheDeviceRoads() { m_onDeviceRoads = false; }

    // After the result: the batch (default-made unless the response was converted) and the response.
    const Batch &batch() const { return m_batch; }
    Batch takeBatch() { return std::move(m_batch); }
    const QVNasResponseInfoPtr &response() const { return m_response; }

  protected:
    void doStart() override {
        const MainPoster post = mainPoster();
        QVRequestJob *self = this;  // touched only in `post`'s work, which runs on main while alive
        QVJobDone done = [post, self, convert = m_convert](const QVNasResponseInfoPtr &response) {
            auto batch = std::make_shared<Batch>(convert ? convert(response) : Batch{});
            int64_t code = response ? response->responseCode : kQVNoResponseCode;
            // A batch may judge a success unusable (no data where a page was due): then it fails.
            if constexpr (requires(const Batch &b) { b.codeFor(int64_t{}); }) code = batch->codeFor(code);
            post([self, response, batch, code] {
                self->m_response = response;
                self->m_batch = std::move(*batch);
                self->finish(code);
            });
        };
        m_handle = m_send(std::move(done), progressReporter());
    }
    void doKill() override {
        if (m_cancel && m_handle) m_cancel(m_handle);
    }

  private:
    Send m_send;
    Convert m_convert;
    Cancel m_cancel;
    bool m_onDeviceRoads = true;
    QVNasRequestInfoPtr m_handle;
    QVNasResponseInfoPtr m_response;
    Batch m_batch{};
};

// An operation's job: no batch beyond the response.
struct QVNoBatch {};
using QVOperationJob = QVRequestJob<QVNoBatch>;

// One device request whose caller wants only its response: sent through an operation job, so that its end
// is heard as every device request's is, and `then` gets the response (null: none came) on main. The job
// deletes itself after; `owner` (may be null) ends it and its answer with it. Throws what `send` throws.
inline QVOperationJob *qvSendDeviceRequest(QVOperationJob::Send send,
                                           std::function<void(const QVNasResponseInfoPtr &)> then,
                                           QObject *owner = nullptr) {
    auto *job = new QVOperationJob(std::move(send), {}, owner);
    QObject::connect(job, &QVJob::result, job, [job, then = std::move(then)](qint64, const QString &) {
        if (then) then(job->response());
    });
    try {
        job->start();
    } catch (...) {
        delete job;
        throw;
    }
    return job;
}
