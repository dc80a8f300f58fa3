#include "cloud/CloudHttp.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace cloud {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Job {
    HttpRequest request;
    Done done;
    HttpResult result;
    bool overLimit = false;
    // The time-out's clock: the last moment something moved (the start, the connection made, request bytes
    // sent, reply bytes received), under the client's lock like the rest of the job.
    int64_t lastMoveMs = 0;
    bool connected = false;
    curl_off_t sent = 0, received = 0;
    curl_slist *headers = nullptr;
    CURL *easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    ~Job() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

namespace {

size_t collect(char *data, size_t size, size_t count, void *user) {
    auto *job = static_cast<HttpClient::Job *>(user);
    const size_t n = size * count;
    job->lastMoveMs = nowMs();
    if (job->result.body.size() + n > HttpClient::kMaxBody) {
        job->overLimit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    job->result.body.append(data, static_cast<qsizetype>(n));
    return n;
}

// Reply headers arriving count as movement.
size_t onHeader(char *, size_t size, size_t count, void *user) {
    static_cast<HttpClient::Job *>(user)->lastMoveMs = nowMs();
    return size * count;
}

// The connection is made (or a kept-alive one taken): the request is about to leave.
int onConnected(void *user, char *, char *, int, int) {
    auto *job = static_cast<HttpClient::Job *>(user);
    job->connected = true;
    job->lastMoveMs = nowMs();
    return CURL_PREREQFUNC_OK;
}

// Request or reply bytes moved since the last call.
int onProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto *job = static_cast<HttpClient::Job *>(user);
    if (received != job->received || sent != job->sent) {
        job->received = received;
        job->sent = sent;
        job->lastMoveMs = nowMs();
    }
    return 0;
}

// Sets up one transfer; false when curl refuses an option (the job then ends as no reply).
bool prepare(HttpClient::Job &job, const QByteArray &roots) {
    CURL *e = job.easy;
    const HttpRequest &r = job.request;
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!roots.isEmpty()) {
        curl_blob blob{const_cast<char *>(roots.constData()), static_cast<size_t>(roots.size()),
                       CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    set(CURLOPT_PROXY, "");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TCP_NODELAY, 1L);
    // The time-out is the client's own clock (see Job): an exchange that keeps moving may take longer (a
    // large upload), one that stalls ends when the time-out has passed with nothing moving. (curl's low-speed
    // check averages over its last seconds, so the bytes of a request that was just sent held a silent
    // server's wait open for about five seconds past it.)
    set(CURLOPT_ERRORBUFFER, job.error);
    set(CURLOPT_WRITEFUNCTION, &collect);
    set(CURLOPT_WRITEDATA, static_cast<void *>(&job));
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void *>(&job));
    set(CURLOPT_PREREQFUNCTION, &onConnected);
    set(CURLOPT_PREREQDATA, static_cast<void *>(&job));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void *>(&job));
    set(CURLOPT_PRIVATE, static_cast<void *>(&job));
    if (r.post) {
        job.headers = curl_slist_append(job.headers, ("Content-Type: " + r.contentType).c_str());
        // The body goes with the headers; no waiting for a "100 Continue".
        job.headers = curl_slist_append(job.headers, "Expect:");
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, r.body.constData());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_HTTPHEADER, job.headers);
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    return ok;
}

}  // namespace

HttpClient::HttpClient(QByteArray extraRootsPem) : m_roots(std::move(extraRootsPem)) {
    globalInit();
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpClient::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    m_multi = multi;
    m_thread = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
    stop();
    CURLM *multi = static_cast<CURLM *>(m_multi);
    for (void *e : m_idle) curl_easy_cleanup(static_cast<CURL *>(e));
    curl_multi_cleanup(multi);
    close(m_wake);
    close(m_epoll);
}

void HttpClient::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_stop = true;
    }
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
    // What is still pending ends without its completion; taking a transfer out of curl also ends its
    // resolver's thread.
    std::lock_guard<std::mutex> lock(m_mu);
    CURLM *multi = static_cast<CURLM *>(m_multi);
    for (auto &entry : m_running) curl_multi_remove_handle(multi, entry.first->easy);
    m_running.clear();  // each job frees its handle
}

int HttpClient::onSocket(void *, int fd, int what, void *self, void *) {
    auto *client = static_cast<HttpClient *>(self);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(client->m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        return 0;
    }
    epoll_event ev{};
    ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    // The kernel forgets a closed descriptor by itself, so our idea of what is registered may be stale.
    if (epoll_ctl(client->m_epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
        epoll_ctl(client->m_epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    return 0;
}

int HttpClient::onTimer(void *, long timeoutMs, void *self) {
    auto *client = static_cast<HttpClient *>(self);
    client->m_deadlineMs = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    return 0;
}

void HttpClient::actLocked(int fd, int events, std::vector<std::pair<Done, HttpResult>> &done) {
    CURLM *multi = static_cast<CURLM *>(m_multi);
    int stillRunning = 0;
    curl_multi_socket_action(multi, fd, events, &stillRunning);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL *easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        void *priv = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
        curl_multi_remove_handle(multi, easy);
        auto it = m_running.find(static_cast<Job *>(priv));
        if (it == m_running.end()) continue;
        std::unique_ptr<Job> job = std::move(it->second);
        m_running.erase(it);
        if (code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &job->result.status);
            finishLocked(*job, done);
        } else {
            failLocked(*job, code,
                       job->overLimit  ? "reply body over the size limit"
                       : job->error[0] ? job->error
                                       : curl_easy_strerror(code),
                       done);
        }
    }
    expireLocked(done);
}

void HttpClient::finishLocked(Job &job, std::vector<std::pair<Done, HttpResult>> &done) {
    curl_easy_reset(job.easy);
    m_idle.push_back(std::exchange(job.easy, nullptr));
    done.emplace_back(std::move(job.done), std::move(job.result));
}

void HttpClient::failLocked(Job &job, int code, std::string error,
                            std::vector<std::pair<Done, HttpResult>> &done) {
    job.result.curlCode = code;
    job.result.error = std::move(error);
    job.result.status = 0;
    job.result.body.clear();
    finishLocked(job, done);
}

void HttpClient::expireLocked(std::vector<std::pair<Done, HttpResult>> &done) {
    const int64_t now = nowMs();
    for (auto it = m_running.begin(); it != m_running.end();) {
        Job &job = *it->second;
        if (now - job.lastMoveMs < job.request.timeoutMs) {
            ++it;
            continue;
        }
        // Taken out mid-exchange, curl closes the connection (no half-read reply is left on it).
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), job.easy);
        const std::string why = std::string(job.connected ? "nothing moved for " : "not connected within ") +
                                std::to_string(job.request.timeoutMs) + " ms";
        failLocked(job, CURLE_OPERATION_TIMEDOUT, why, done);
        it = m_running.erase(it);
    }
}

int64_t HttpClient::nextDeadlineLocked() const {
    int64_t next = m_deadlineMs;
    for (const auto &entry : m_running) {
        const int64_t end = entry.second->lastMoveMs + entry.second->request.timeoutMs;
        if (next < 0 || end < next) next = end;
    }
    return next;
}

void HttpClient::send(HttpRequest request, Done done) {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->done = std::move(done);
    job->lastMoveMs = nowMs();
    std::vector<std::pair<Done, HttpResult>> finished;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_stop) return;
        if (m_idle.empty()) {
            job->easy = curl_easy_init();
        } else {
            job->easy = static_cast<CURL *>(m_idle.back());
            m_idle.pop_back();
        }
        bool ok = job->easy != nullptr && prepare(*job, m_roots);
        if (ok) ok = curl_multi_add_handle(static_cast<CURLM *>(m_multi), job->easy) == CURLM_OK;
        if (!ok) {
            HttpResult failed;
            failed.curlCode = CURLE_FAILED_INIT;
            failed.error = "the transfer could not be set up";
            finished.emplace_back(std::move(job->done), std::move(failed));
            if (job->easy) {
                curl_easy_reset(job->easy);
                m_idle.push_back(std::exchange(job->easy, nullptr));
            }
        } else {
            Job *key = job.get();
            m_running.emplace(key, std::move(job));
            // Start it here: on a kept-alive connection the request leaves now.
            actLocked(CURL_SOCKET_TIMEOUT, 0, finished);
        }
        // The worker must wake earlier than it meant to when curl's timer or this time-out now ends sooner.
        const int64_t next = nextDeadlineLocked();
        wake = next >= 0 && (m_waitUntilMs < 0 || next < m_waitUntilMs);
    }
    if (wake) {
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
    }
    for (auto &[fn, result] : finished) fn(std::move(result));
}

void HttpClient::run() {
    pthread_setname_np(pthread_self(), "qv-cloud-http");
    epoll_event events[16];
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_stop) return;
            m_waitUntilMs = nextDeadlineLocked();
            if (m_waitUntilMs >= 0) timeout = static_cast<int>(std::max<int64_t>(0, m_waitUntilMs - nowMs()));
        }
        const int n = epoll_wait(m_epoll, events, 16, timeout);
        std::vector<std::pair<Done, HttpResult>> finished;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_stop) return;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_wake) {
                    uint64_t count = 0;
                    (void)!read(m_wake, &count, sizeof count);
                    continue;
                }
                int flags = 0;
                if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
                if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
                if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
                actLocked(fd, flags, finished);
            }
            if (m_deadlineMs >= 0 && nowMs() >= m_deadlineMs) {
                // curl's timer fires once: curl sets it again (through onTimer, possibly inside this very
                // action) only when it wants another. Kept, a passed deadline made every later wait 0 ms.
                m_deadlineMs = -1;
                actLocked(CURL_SOCKET_TIMEOUT, 0, finished);
            }
            expireLocked(finished);
        }
        for (auto &[fn, result] : finished) fn(std::move(result));
    }
}

}  // namespace cloud
