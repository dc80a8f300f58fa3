// The cloud client's HTTPS transport: one libcurl multi handle shared by every caller, so that requests share
// kept-alive connections (and their TLS sessions) whatever thread sends them. The sending thread starts its
// transfer itself (on a kept-alive connection the request leaves at once, with no hand-over to another
// thread); one worker thread waits on the sockets and finishes the transfers. Nobody waits on the network:
// the multi handle is used under a lock, never across a wait.
//
// Contract: send() may be called from any thread; its `done` runs exactly once, on the worker thread (or on
// the sending thread, for a transfer that fails at once), with the HTTP status and body, or with a curl
// error (status 0, empty body) when no reply came: refused, reset, closed without a reply, a failed TLS
// check, the time-out, a body over the size limit, a URL that is not https. Destroying the client aborts
// what is still pending without calling its `done` (the owner is going away).
//
// TLS: the peer is always verified, host name included, against the system's CA bundle plus the extra roots
// given (PEM); only https URLs are accepted; redirects are not followed; proxies from the environment are not
// used.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cloud {

struct HttpRequest {
    std::string url;
    bool post = false;
    std::string contentType;  // POST only
    QByteArray body;          // POST only
    // The longest wait with nothing moving, from the start (connecting included) or from the last moment
    // something moved: the connection made, request bytes sent, reply bytes received.
    long timeoutMs = 60000;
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
    // Ends the worker thread and joins it (at exit, before main returns); what is pending ends without its
    // `done`, as at destruction, and so does what is sent afterwards.
    void stop();

    struct Job;  // one transfer (inside the client)

  private:
    void run();
    // Under m_mu: lets curl act (on `fd`, or on its timer) and moves the finished transfers to `done`.
    void actLocked(int fd, int events, std::vector<std::pair<Done, HttpResult>> &done);
    // Under m_mu: ends the transfers whose time-out has passed with nothing moving (no reply).
    void expireLocked(std::vector<std::pair<Done, HttpResult>> &done);
    // Under m_mu: a job out of curl's hands, its handle kept for reuse and its `done` queued; failed: with
    // no reply.
    void finishLocked(Job &job, std::vector<std::pair<Done, HttpResult>> &done);
    void failLocked(Job &job, int code, std::string error, std::vector<std::pair<Done, HttpResult>> &done);
    // Under m_mu: when the worker must act next (curl's timer or the nearest time-out), -1 for no end.
    int64_t nextDeadlineLocked() const;
    static int onSocket(void *easy, int fd, int what, void *self, void *socketp);
    static int onTimer(void *multi, long timeoutMs, void *self);

    const QByteArray m_roots;
    std::mutex m_mu;                                            // guards everything below but m_thread
    void *m_multi = nullptr;                                    // CURLM *
    std::unordered_map<Job *, std::unique_ptr<Job>> m_running;  // transfers in the multi handle
    std::vector<void *> m_idle;                                 // finished easy handles, for reuse
    int64_t m_deadlineMs = -1;                                  // curl's timer (steady clock), -1 none
    int64_t m_waitUntilMs = -1;                                 // when the worker wakes, -1 no end
    bool m_stop = false;
    int m_epoll = -1;
    int m_wake = -1;  // eventfd: the timer moved earlier, or stop
    std::thread m_thread;
};

}  // namespace cloud
