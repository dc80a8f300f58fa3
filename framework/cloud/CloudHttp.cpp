#include "cloud/CloudHttp.h"

#include <curl/curl.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cloud {

namespace {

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
    curl_slist *headers = nullptr;
    CURL *easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    ~Job() {
        curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

size_t collect(char *data, size_t size, size_t count, void *user) {
    auto *job = static_cast<HttpClient::Job *>(user);
    const size_t n = size * count;
    if (job->result.body.size() + n > HttpClient::kMaxBody) {
        job->overLimit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    job->result.body.append(data, static_cast<qsizetype>(n));
    return n;
}

}  // namespace

HttpClient::HttpClient(QByteArray extraRootsPem) : m_roots(std::move(extraRootsPem)) {
    globalInit();
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_stop = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    m_thread.join();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

void HttpClient::send(HttpRequest request, Done done) {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->done = std::move(done);
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_queue.push_back(std::move(job));
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

// Sets up one transfer; false when curl refuses an option (the job then ends as no reply).
static bool prepare(HttpClient::Job &job, const QByteArray &roots) {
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
    set(CURLOPT_TIMEOUT_MS, r.timeoutMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, r.timeoutMs);
    set(CURLOPT_ERRORBUFFER, job.error);
    set(CURLOPT_WRITEFUNCTION, &collect);
    set(CURLOPT_WRITEDATA, static_cast<void *>(&job));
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

void HttpClient::run() {
    CURLM *multi = static_cast<CURLM *>(m_multi);
    std::vector<CURL *> idle;  // finished handles kept for the next transfers (their buffers, their DNS)
    std::unordered_map<Job *, std::unique_ptr<Job>> running;
    auto finish = [&](std::unique_ptr<Job> job, CURLcode code) {
        if (code == CURLE_OK) {
            curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &job->result.status);
        } else {
            job->result.curlCode = code;
            job->result.error = job->overLimit  ? "reply body over the size limit"
                                : job->error[0] ? job->error
                                                : curl_easy_strerror(code);
            job->result.status = 0;
            job->result.body.clear();
        }
        if (job->easy) {
            curl_easy_reset(job->easy);
            idle.push_back(std::exchange(job->easy, nullptr));
        }
        HttpResult result = std::move(job->result);
        Done done = std::move(job->done);
        job.reset();
        done(std::move(result));
    };
    for (;;) {
        std::deque<std::unique_ptr<Job>> fresh;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_stop) break;
            fresh.swap(m_queue);
        }
        for (auto &job : fresh) {
            if (idle.empty()) {
                job->easy = curl_easy_init();
            } else {
                job->easy = idle.back();
                idle.pop_back();
            }
            if (job->easy == nullptr) {
                finish(std::move(job), CURLE_OUT_OF_MEMORY);
                continue;
            }
            if (!prepare(*job, m_roots) || curl_multi_add_handle(multi, job->easy) != CURLM_OK) {
                finish(std::move(job), CURLE_FAILED_INIT);
                continue;
            }
            Job *key = job.get();
            running.emplace(key, std::move(job));
        }
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void *priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            auto it = running.find(static_cast<Job *>(priv));
            if (it == running.end()) continue;
            std::unique_ptr<Job> job = std::move(it->second);
            running.erase(it);
            finish(std::move(job), code);
        }
        curl_multi_poll(multi, nullptr, 0, running.empty() ? 10000 : 100, nullptr);
    }
    // Stopping: what is still pending ends without its completion.
    for (auto &entry : running) curl_multi_remove_handle(multi, entry.first->easy);
    running.clear();
    for (CURL *e : idle) curl_easy_cleanup(e);
}

}  // namespace cloud
