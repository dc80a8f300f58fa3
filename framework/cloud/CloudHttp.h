// The cloud client's HTTPS transport: libcurl's multi interface on one worker thread, so that requests share
// kept-alive connections (and their TLS sessions) whatever thread sends them, and the main thread never
// waits on the network.
//
// Contract: send() may be called from any thread; its `done` runs exactly once, on the worker thread, with
// the HTTP status and body, or with a curl error (status 0, empty body) when no reply came: refused, reset,
// closed without a reply, a failed TLS check, the time-out, a body over the size limit. Destroying the
// client aborts what is still pending without calling its `done` (the owner is going away).
//
// TLS: the peer is always verified, host name included, against the system's CA bundle plus the extra roots
// given (PEM); only https URLs are accepted; redirects are not followed; proxies from the environment are not
// used.
#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cloud {

struct HttpRequest {
    std::string url;
    bool post = false;
    std::string contentType;  // POST only
    QByteArray body;          // POST only
    long timeoutMs = 60000;   // the whole exchange, connect included
};

struct HttpResult {
    long status = 0;    // HTTP status; 0 when no reply came
    int curlCode = 0;   // CURLcode; 0 when a reply came
    std::string error;  // curl's words for curlCode
    QByteArray body;
};

class HttpClient {
  public:
    using Done = std::function<void(HttpResult)>;
    // A reply body over this size ends the transfer with no reply.
    static constexpr size_t kMaxBody = 8u << 20;

    // `extraRootsPem`: roots trusted besides the system's (empty: the system's alone).
    explicit HttpClient(QByteArray extraRootsPem);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void send(HttpRequest request, Done done);

    struct Job;  // one transfer (inside the client)

  private:
    void run();

    const QByteArray m_roots;
    std::mutex m_mu;
    std::deque<std::unique_ptr<Job>> m_queue;  // guarded by m_mu
    bool m_stop = false;                       // guarded by m_mu
    void *m_multi = nullptr;                   // CURLM *, made before the thread starts
    std::thread m_thread;
};

}  // namespace cloud
