// The thumbnail fetcher behind QVNasImageDownLibrary: a queue of waiting requests and a list of running
// fetches, on the main thread. Ten small thumbnails run at once; any other kind sets the limit to one (the
// newest request's type decides); type 4 starts at once whatever the limit. Waiting requests start newest
// first. A second request of one owner for an address it already has running or waiting is dropped without
// a call; with no free slot, one whose cacheName the owner already has waiting is dropped too. (Per owner:
// one list dropping its requests must not leave another's unasked.)
//
// A fetch streams the body into a unique temporary file in the target cache folder; off the main thread
// the file is checked to decode as a picture and renamed over the cached one. A 503 is tried once more.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <functional>
#include <memory>

#include "photos/logic/QVHTTPRequest.h"
#include "photos/logic/QVNasImageDownLibrary.h"

class QNetworkAccessManager;
class QVRemoteImgOperator;

struct QVRemoteImgOperatorDelegate {
    virtual ~QVRemoteImgOperatorDelegate() = default;
    virtual void remoteImgOperImgSuccessWithOperator(QVRemoteImgOperator *op) = 0;
    virtual void remoteImgOperImgFailedWithOperator(QVRemoteImgOperator *op) = 0;
    virtual void setImgDownloadWithOperatorWithProgress(QVRemoteImgOperator *op, float progress) = 0;
};

class QVRemoteImgOperator final : public QVHTTPRequestRequestDelegate,
                                  public std::enable_shared_from_this<QVRemoteImgOperator> {
  public:
    explicit QVRemoteImgOperator(QNetworkAccessManager *network = nullptr);
    ~QVRemoteImgOperator() override;

    QVNasImageDownInfoPtr downloadInfo;
    QVNasImageDownCompletion completion;

    // False when there is nothing to fetch (no address) or no temporary file could be made.
    bool startDownloadNetworkImage();
    void cancelRequest();
    bool isExecuting() const;
    void setProgressDelegate(QVRemoteImgOperatorDelegate *d) { m_delegate = d; }
    QVRemoteImgOperatorDelegate *getProgressDelegate() const { return m_delegate; }
    // The address asked for (with the thumbnail size appended).
    static QString urlForInfo(const QVNasImageDownInfo &info);
    QNetworkAccessManager *network() const { return m_network; }

    void downRequestDidFailWithError(QVHTTPRequest *request, const QVRequestError &error) override;
    void downRequestDidSucceedWithResult(QVHTTPRequest *request) override;
    void downRequestWithDataDidReceivedProgress(QVHTTPRequest *request, const QByteArray &data,
                                                float progress) override;

  private:
    void dropRequest();
    void dropTempFile();
    void processImageToCache();

    QNetworkAccessManager *m_network;
    QVRemoteImgOperatorDelegate *m_delegate = nullptr;
    QVImageDownloadRequest *m_request = nullptr;  // deleted later (it may be calling us)
    std::unique_ptr<QTemporaryFile> m_outHandle;
    QString m_targetPath;
    bool m_isAfreshRequest = false;
    bool m_writeFailed = false;
};
using QVRemoteImgOperatorPtr = std::shared_ptr<QVRemoteImgOperator>;

class QVRemoteImgListOperator final : public QVRemoteImgOperatorDelegate {
  public:
    // `networks`: the managers fetches are spread over (each opens at most six connections to a host);
    // empty: two of its own.
    explicit QVRemoteImgListOperator(QList<QNetworkAccessManager *> networks = {});
    ~QVRemoteImgListOperator() override;

    void getRemoteImgByInfo(const QVNasImageDownInfoPtr &info, QVNasImageDownCompletion completion);
    void closeRemoveAllRequest();
    void closeRemoveRequestsOf(const void *owner);

    int64_t m_iListSize() const { return m_limit; }
    int runningCount() const { return static_cast<int>(m_running.size()); }
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

    void remoteImgOperImgSuccessWithOperator(QVRemoteImgOperator *op) override;
    void remoteImgOperImgFailedWithOperator(QVRemoteImgOperator *op) override;
    void setImgDownloadWithOperatorWithProgress(QVRemoteImgOperator *op, float progress) override;

  private:
    struct Record {
        QVNasImageDownInfoPtr info;
        QVNasImageDownCompletion completion;
    };
    struct Running {
        QString url;
        const void *owner = nullptr;
        QVRemoteImgOperatorPtr op;
    };
    void startRecord(Record record);
    void finish(QVRemoteImgOperator *op, float progress);
    // Takes the operator off the running list (cancelled, released later) and starts the newest waiting
    // request when a slot is free.
    void removeOperator(QVRemoteImgOperator *op);
    void release(QVRemoteImgOperatorPtr op);
    // Ends the requests whose owner `matches`: the running ones silently, the waiting ones with 0, newest
    // first, once the freed slots went to the requests left waiting.
    void closeRemoveWhere(const std::function<bool(const void *owner)> &matches);

    QList<QNetworkAccessManager *> m_networks;
    QList<QNetworkAccessManager *> m_ownNetworks;
    QList<Record> m_waiting;  // oldest first
    QList<Running> m_running;
    int64_t m_limit = 10;
};

// The library the program installs behind QVNasImageDownLibrary.
class QVImageDownLibrary final : public QVNasImageDownLibrary {
  public:
    explicit QVImageDownLibrary(QList<QNetworkAccessManager *> networks = {}) : m_list(std::move(networks)) {}
    void insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                 QVNasImageDownCompletion completion) override {
        m_list.getRemoteImgByInfo(info, std::move(completion));
    }
    void closeRemoveAllRequest() override { m_list.closeRemoveAllRequest(); }
    void closeRemoveRequestsOf(const void *owner) override { m_list.closeRemoveRequestsOf(owner); }
    QVRemoteImgListOperator &listOperator() { return m_list; }

    // Makes the process's library and installs it (main thread, once).
    static void install();

  private:
    QVRemoteImgListOperator m_list;
};
