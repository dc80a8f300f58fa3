// One HTTP GET run on the main thread that reports begin, data, success and failure to a delegate. The
// body is handed over chunk by chunk (the owner streams it into a file). An answer of 400 or above ends
// the request as a failure whose code is the status; the owner's cancel ends it with code -1; a network
// failure keeps the network layer's own code (in its own domain).
//
// TLS is verified against the system's roots (plus the ones configured for tests). An HTTP challenge is
// answered only with a credential from configuration, only for the host it was configured for, and only
// once per request; any other challenge ends the request with the status.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

inline constexpr char kQVDownloadErrorDomain[] = "com.torva.QVDownload.error";
inline constexpr char kQVNetworkErrorDomain[] = "QNetworkReply";

struct QVRequestError {
    QString domain;
    int code = 0;
    QString description;  // only for 403 and 500
};

class QVHTTPRequest;

struct QVHTTPRequestRequestDelegate {
    virtual ~QVHTTPRequestRequestDelegate() = default;
    virtual void downRequestDidFailWithError(QVHTTPRequest *request, const QVRequestError &error) = 0;
    virtual void downRequestDidSucceedWithResult(QVHTTPRequest *request) = 0;
    virtual void downRequestDidBegin(QVHTTPRequest *) {}
    virtual void downRequestWithDataDidReceivedProgress(QVHTTPRequest *, const QByteArray &, float) {}
};

// The credential the device's web server may ask for; set from configuration, never compiled in.
struct QVHTTPCredential {
    QString host;  // answered only for this host
    QString user;
    QString password;
};

class QVHTTPRequest : public QObject {
  public:
    // `network`: the manager to run on (main thread); null: the main thread's shared one.
    explicit QVHTTPRequest(const QString &path, QNetworkAccessManager *network = nullptr);
    ~QVHTTPRequest() override;

    QString path() const { return m_path; }
    QString relativePath() const { return m_relativePath; }
    // The text unchanged when it holds a "%", else with percent escapes for what a URL cannot carry.
    static QString concatenatedURLWithPath(const QString &path);

    void setDelegate(QVHTTPRequestRequestDelegate *delegate) { m_delegate = delegate; }  // not owned
    QVHTTPRequestRequestDelegate *delegate() const { return m_delegate; }

    void start();
    void cancel() { cancelWithCode(-1); }
    void cancelWithCode(int code);

    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_done; }
    bool isCancelled() const { return m_cancelled; }
    int64_t contentLength() const { return m_contentLength; }
    int64_t currentLength() const { return m_currentLength; }

    // Process-wide settings, main thread: the configured credential (none by default) and the TLS
    // configuration (the system's by default).
    static void setCredential(std::optional<QVHTTPCredential> credential);
    static void setTlsConfiguration(const QSslConfiguration &tls);
    // The main thread's shared manager.
    static QNetworkAccessManager *sharedNetwork();

  private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onAuthentication(QNetworkReply *reply, QAuthenticator *auth);
    void didFail(const QVRequestError &error);
    void didFinish();
    void dropReply();

    QString m_path;
    QString m_relativePath;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    bool m_done = false, m_cancelled = false, m_executing = false, m_responded = false;
    int m_challenges = 0;
    int64_t m_contentLength = -1;
    int64_t m_currentLength = 0;
    QVHTTPRequestRequestDelegate *m_delegate = nullptr;
};

// An image request: a plain GET of the device's picture address.
class QVImageDownloadRequest final : public QVHTTPRequest {
  public:
    using QVHTTPRequest::QVHTTPRequest;
    int64_t contentLength_ = 0;
    int64_t rangIndex = 0;
    bool isDownPause = false;
    void downConnectionPause() {
        isDownPause = true;
        cancel();
    }
};

// The address text with its query (which carries the signature) left out, for log lines.
QString QVRedactedAddress(const QString &address);
