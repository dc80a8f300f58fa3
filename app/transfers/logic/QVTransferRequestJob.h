// One transfer request as a job: a file's download or upload (or a name check) sent through the storage
// service, its progress re-arming the time-out, one result on main with the response code. The bridge
// answers transfers on main, where the job ends at once; a request that the caller refuses before anything
// is sent (`send` answers null) ends inside start() with the refusal's code. A kill cancels the request
// under way, and a late answer is dropped.
#pragma once

#include <functional>

#include "jobs/QVJob.h"
#include "service/QVNasStorageService.h"

class QVTransferRequestJob final : public QVJob {
    Q_OBJECT
  public:
    // How long a request may go without an answer or a progress report: then the device is taken for one
    // that stopped answering (kQVTimedOutCode).
    static constexpr int64_t kTimeoutMs = 60'000;

    // `send` gets the progress and completion blocks and answers the request (null: refused); `refusal`
    // gives the code of a refusal; `cancel` cancels a request under way. `progress`: whether the request
    // reports progress at all (a file of one block does not).
    using Send = std::function<QVNasRequestInfoPtr(QVNasTransportProgressBlock, QVNasCompletionBlock)>;
    QVTransferRequestJob(Send send, std::function<int64_t()> refusal,
                         std::function<void(const QVNasRequestInfoPtr &)> cancel, bool progress,
                         QObject *parent = nullptr);

    const QVNasRequestInfoPtr &request() const { return m_request; }

  protected:
    void doStart() override;
    void doKill() override;

  private:
    Send m_send;
    std::function<int64_t()> m_refusal;
    std::function<void(const QVNasRequestInfoPtr &)> m_cancel;
    bool m_progress;
    QVNasRequestInfoPtr m_request;
};
