/*
 * Runs one HTTPS request per record through libcurl, either in a single blocking call on an easy
 * handle or in a stepped loop on a multi handle that a stop flag can end early. Both paths fill in
 * the record's callbacks and timeouts, build a handle from its URL, body and signing block,
 * transfer, and tear everything down again. Reply bytes reach the write callback, which appends
 * them to the record's buffer or file, and the HTTP status lands in status_code. The handle holds
 * a pointer to the record, so the record must stay in place until the handle is destroyed. The
 * choice of CAs is shared by the whole process and is read under a mutex whenever a handle is set
 * up.
 */
#include "messaging/qvsl_http.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "messaging/qvmsgs.h"

namespace {

// The library's global state is set up once per process: per-request set-up and release would race between
// requests running on several threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The certificates of the trust bundle (its key block left out), as curl's CA store.
const std::string &ca_certificates() {
    // Built on the first call and kept for the life of the process; initialization of a
    // function-local static is thread-safe.
    static const std::string certs = [] {
        const std::string bundle = qvmsgs_cert_bundle();
        const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
        std::string out;
        // Searching on from p + 1 steps past the BEGIN line just handled, so anything between two
        // certificates is skipped. A BEGIN without an END stops the scan and keeps the
        // certificates found so far.
        for (size_t p = bundle.find(begin); p != std::string::npos; p = bundle.find(begin, p + 1)) {
            const size_t e = bundle.find(end, p);
            if (e == std::string::npos) break;
            out += bundle.substr(p, e + end.size() - p) + "\n";
        }
        return out;
    }();
    return certs;
}

// The caller's trust, when it named one (file, folder); else the bundle's certificates.
std::mutex g_ca_mu;
std::string g_ca_file, g_ca_dir;

// Returns false from the enclosing function at the first option that fails, so it fits only
// functions returning bool that leave the handle's cleanup to their caller.
#define SET_OPT(h, opt, val)                                              \
    do {                                                                  \
        const CURLcode rc_ = curl_easy_setopt(h, opt, val);               \
        if (rc_ != CURLE_OK) {                                            \
            QV_LOG_ERROR("%s failed: %s", #opt, curl_easy_strerror(rc_)); \
            return false;                                                 \
        }                                                                 \
    } while (0)

// On false the handle may be half configured; both init functions then clean it up. receive_cb and
// the timeouts must already be set in the record, which prepare() does for the two request
// functions.
bool set_options(CURL *h, qvsl_http_data *data) {
    if (!data->url[0]) {
        QV_LOG_ERROR("url is null");
        return false;
    }
    SET_OPT(h, CURLOPT_URL, data->url);
    // Peer and host verification stay on for every request.
    std::string ca_file, ca_dir;
    {
        // Both paths are copied under one lock, so a concurrent qvsl_http_set_ca cannot leave this
        // request with the file of one call and the folder of another.
        std::lock_guard<std::mutex> lk(g_ca_mu);
        ca_file = g_ca_file;
        ca_dir = g_ca_dir;
    }
    // Naming either one is enough to drop the bundle: with only a folder given, CAINFO is set to
    // null and the folder alone supplies the CAs.
    if (ca_file.empty() && ca_dir.empty()) {
        curl_blob blob{};
        blob.data = const_cast<char *>(ca_certificates().data());
        blob.len = ca_certificates().size();
        blob.flags = CURL_BLOB_COPY;
        SET_OPT(h, CURLOPT_CAINFO_BLOB, &blob);
    } else {
        // Null clears the library's compiled-in defaults, so that nothing but the caller's CAs is trusted.
        SET_OPT(h, CURLOPT_CAINFO, ca_file.empty() ? nullptr : ca_file.c_str());
        SET_OPT(h, CURLOPT_CAPATH, ca_dir.empty() ? nullptr : ca_dir.c_str());
    }
    SET_OPT(h, CURLOPT_SSL_VERIFYPEER, 1L);
    SET_OPT(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (data->postfield) {
        SET_OPT(h, CURLOPT_POST, 1L);
        // libcurl takes its own copy, so the body need not outlive this call. No size is set, so
        // the length comes from strlen and the body must be NUL-terminated text.
        SET_OPT(h, CURLOPT_COPYPOSTFIELDS, data->postfield);
    }
    if (!data->receive_cb) {
        QV_LOG_ERROR("http_receive_cb NULL");
        return false;
    }
    SET_OPT(h, CURLOPT_WRITEFUNCTION, data->receive_cb);
    SET_OPT(h, CURLOPT_WRITEDATA, data);
    // Bytes already received make this a resumed transfer: with recv_len 4096 the server is asked
    // to start at offset 4096, and the write callback goes on counting from there.
    if (data->recv_len > 0) SET_OPT(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(data->recv_len));
    if (data->show_progress && data->progress_cb) {
        // libcurl calls the progress function only while NOPROGRESS is 0.
        SET_OPT(h, CURLOPT_NOPROGRESS, 0L);
        SET_OPT(h, CURLOPT_XFERINFOFUNCTION, data->progress_cb);
        SET_OPT(h, CURLOPT_XFERINFODATA, data);
        SET_OPT(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        SET_OPT(h, CURLOPT_LOW_SPEED_TIME, 90L);
    }
    // In seconds, and for the whole transfer including the connection phase, which also has its
    // own shorter limit below.
    SET_OPT(h, CURLOPT_TIMEOUT, static_cast<long>(data->timeout));
    SET_OPT(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(data->connect_timeout));
    SET_OPT(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    SET_OPT(h, CURLOPT_VERBOSE, 0L);
    SET_OPT(h, CURLOPT_FORBID_REUSE, 1L);
    // Keeps libcurl from using signals for timeouts, which would not be safe with requests on
    // several threads.
    SET_OPT(h, CURLOPT_NOSIGNAL, 1L);
    return true;
}

// The host (and port) a request goes to: its URL's authority, without the path and query, which may carry
// a signature or a code.
std::string host_of(const char *url) {
    const std::string u = url;
    const size_t scheme = u.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    // For "h:8443/p?x=1" there is no scheme, so from is 0, the first delimiter is at 6 and the
    // result is "h:8443".
    const size_t end = u.find_first_of("/?#", from);
    return u.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A failed transfer: the one error line of it (the layers above echo it at the debug level, QV_LOG_ECHO),
// naming the host and the library's reason; a refused certificate or an unreadable trust is also named in
// err_msg.
void report_failure(qvsl_http_data *data, CURLcode rc, const char *detail) {
    const std::string host = host_of(data->url);
    // The detail text exists only on the synchronous path; the multi path passes null.
    if (detail && detail[0])
        QV_LOG_ERROR("request to %s failed: %s (%s)", host.c_str(), curl_easy_strerror(rc), detail);
    else
        QV_LOG_ERROR("request to %s failed: %s", host.c_str(), curl_easy_strerror(rc));
    const char *why = rc == CURLE_PEER_FAILED_VERIFICATION ? "certificate not trusted"
                      : rc == CURLE_SSL_CACERT_BADFILE     ? "CA certificates unreadable"
                                                           : nullptr;
    // Other failures leave err_msg as it was.
    if (why) std::snprintf(data->err_msg, sizeof data->err_msg, "%s", why);
}

// Must run before the handle is configured, because set_options reads these fields. It overwrites
// whatever the caller had put in them.
void prepare(qvsl_http_data *data) {
    data->receive_cb = qvsl_http_receive_cb;
    data->progress_cb = qvsl_http_progress_cb;
    data->timeout = 30;
    data->connect_timeout = 10;
}

}  // namespace

void qvsl_http_reset(qvsl_http_data *data) {
    // Clears the bytes before and after stop separately, since a plain memset across it would race
    // with an atomic store from another thread. Pointers are only zeroed, not freed, and a stop
    // requested before the reset is forgotten.
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    const size_t at = offsetof(qvsl_http_data, stop), after = at + sizeof data->stop;
    std::memset(bytes, 0, at);
    std::memset(bytes + after, 0, sizeof *data - after);
    std::atomic_ref<int32_t>(data->stop).store(0);
}

// Takes effect for handles configured afterwards; a request already set up keeps the CAs it was
// given.
void qvsl_http_set_ca(const char *ca_file, const char *ca_dir) {
    std::lock_guard<std::mutex> lk(g_ca_mu);
    g_ca_file = ca_file ? ca_file : "";
    g_ca_dir = ca_dir ? ca_dir : "";
}

// Only raises the flag. The asynchronous loop checks it after each step, while a synchronous
// request does not look at it and runs to its end or timeout.
void qvsl_http_set_stop(qvsl_http_data *data) {
    std::atomic_ref<int32_t>(data->stop).store(1);
}

bool qvsl_http_stopped(const qvsl_http_data *data) {
    // The cast is needed because std::atomic_ref<int32_t> takes a non-const object; the load
    // changes nothing.
    return std::atomic_ref<int32_t>(const_cast<qvsl_http_data *>(data)->stop).load() != 0;
}

// The caller owns the list and must keep it until the transfer is over, because libcurl refers to
// it without copying.
curl_slist *curl_build_headers(const qvsl_sign_block *s) {
    curl_slist *list = nullptr;
    auto add = [&list](const std::string &line) {
        // Append copies the string and returns the list's head, or null with the existing list
        // untouched, so the earlier lines are not lost.
        curl_slist *n = curl_slist_append(list, line.c_str());
        if (n) list = n;
    };
    if (s->verb[0]) add(std::string("HTTP-Verb: ") + s->verb);
    if (s->content_type[0]) add(std::string("Content-Type: ") + s->content_type);
    if (s->date[0]) add(std::string("DATE: ") + s->date);
    if (s->content_md5[0]) add(std::string("Content-MD5: ") + s->content_md5);
    if (s->checksum_algorithm[0]) add(std::string("X-Amz-Meta-CheckSumAlgorithm: ") + s->checksum_algorithm);
    // Needs both parts: path "/a" with query "b=1" gives "CanonicalizedResource: /a?b=1", and a
    // path without a query adds no line.
    if (s->path[0] && s->query[0]) add(std::string("CanonicalizedResource: ") + s->path + "?" + s->query);
    return list;
}

// Returns a configured handle for the caller to release with curl_sync_destroy, or null with
// nothing left to release.
CURL *curl_sync_init(qvsl_http_data *data) {
    global_init();
    CURL *h = curl_easy_init();
    if (!h) {
        QV_LOG_ERROR("curl_easy_init failed");
        return nullptr;
    }
    if (!set_options(h, data)) {
        curl_easy_cleanup(h);
        return nullptr;
    }
    return h;
}

int curl_sync_request(CURL *h, qvsl_http_data *data) {
    curl_slist *headers = curl_build_headers(&data->sign);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    const CURLcode rc = curl_easy_perform(h);
    // The error buffer lives on this stack frame and the header list is freed below, so both are
    // detached from the handle, which outlives this call.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    // Stays 0 when no response arrived, for example after a failed connection.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    data->status_code = static_cast<int32_t>(status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // An HTTP error such as 404 still counts as a completed transfer here; callers judge
    // status_code themselves.
    if (rc != CURLE_OK) {
        report_failure(data, rc, detail);
        return 2;
    }
    return 0;
}

void curl_sync_destroy(CURL *h) {
    if (h) curl_easy_cleanup(h);
}

// On success the caller owns all three outputs and hands them to curl_async_destroy; on failure
// they stay null and everything created here has been released.
int curl_async_init(qvsl_http_data *data, CURL **easy, CURLM **multi, curl_slist **headers) {
    global_init();
    *easy = nullptr;
    *multi = nullptr;
    *headers = nullptr;
    CURL *h = curl_easy_init();
    if (!h) {
        QV_LOG_ERROR("curl_easy_init failed");
        return QV_ERR_FAILED;
    }
    CURLM *m = curl_multi_init();
    if (!m) {
        QV_LOG_ERROR("curl_multi_init failed");
        curl_easy_cleanup(h);
        return QV_ERR_FAILED;
    }
    if (!set_options(h, data)) {
        curl_multi_cleanup(m);
        curl_easy_cleanup(h);
        return QV_ERR_FAILED;
    }
    curl_slist *hl = curl_build_headers(&data->sign);
    if (hl) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);
    const CURLMcode mc = curl_multi_add_handle(m, h);
    if (mc != CURLM_OK) {
        QV_LOG_ERROR("curl_multi_add_handle failed:%s", curl_multi_strerror(mc));
        curl_multi_cleanup(m);
        curl_easy_cleanup(h);
        curl_slist_free_all(hl);
        return QV_ERR_FAILED;
    }
    *easy = h;
    *multi = m;
    *headers = hl;
    return 0;
}

// Does one non-blocking step. As the multi handle carries a single transfer, running 0 means that
// it has ended, not that it succeeded.
int curl_async_request(CURLM *multi, qvsl_http_data *data) {
    if (!data) return QV_ERR_ARG;
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    data->running = running;
    if (mc != CURLM_OK) {
        QV_LOG_ERROR("curl_multi_perform failed:%s", curl_multi_strerror(mc));
        return QV_ERR_FAILED;
    }
    return 0;
}

int curl_async_getinfo(CURLM *multi, qvsl_http_data *data) {
    if (!data) return 0;
    int left = 0;
    // Reading takes the message off the queue, so call this once, after running has dropped to 0.
    // The message is valid only until the easy handle is removed, hence before curl_async_destroy.
    CURLMsg *msg = curl_multi_info_read(multi, &left);
    if (!msg) {
        QV_LOG_ERROR("curl_multi_info_read failed");
        return QV_ERR_FAILED;
    }
    if (msg->msg != CURLMSG_DONE) {
        QV_LOG_ERROR("error: after curl_multi_info_read(), CURLMsg=%d", msg->msg);
        return QV_ERR_FAILED;
    }
    if (msg->data.result != CURLE_OK) {
        report_failure(data, msg->data.result, nullptr);
        return QV_ERR_FAILED;
    }
    long status = 0;
    if (curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return QV_ERR_FAILED;
    data->status_code = static_cast<int32_t>(status);
    return 0;
}

void curl_async_destroy(CURLM *multi, CURL *easy, curl_slist *headers) {
    if (!multi || !easy) {
        QV_LOG_ERROR("access null");
        return;
    }
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle refers to it until then.
    curl_multi_remove_handle(multi, easy);
    const CURLMcode mc = curl_multi_cleanup(multi);
    if (mc != CURLM_OK) QV_LOG_ERROR("curl_multi_cleanup failed:%s", curl_multi_strerror(mc));
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

int qvsl_http_sync_request(qvsl_http_data *data) {
    prepare(data);
    CURL *h = curl_sync_init(data);
    if (!h) {
        QV_LOG_ERROR("curl init error");
        return QV_ERR_FAILED;
    }
    // Taken before the transfer, so that the error line written by report_failure falls after this
    // mark.
    const uint64_t since = qv::errors_logged_here();
    const int rc = curl_sync_request(h, data);
    curl_sync_destroy(h);
    if (rc != 0) {
        QV_LOG_ECHO(since, "curl request error");
        return QV_ERR_FAILED;
    }
    return 0;
}

// Blocks the calling thread until the transfer ends, fails or is stopped; "async" refers to the
// multi handle that makes the early stop possible.
int qvsl_http_async_request(qvsl_http_data *data) {
    prepare(data);
    CURL *easy;
    CURLM *multi;
    curl_slist *headers;
    if (curl_async_init(data, &easy, &multi, &headers) != 0) {
        QV_LOG_ERROR("curl_async_init fail");
        return QV_ERR_FAILED;
    }
    int result = 0;
    for (;;) {
        if (curl_async_request(multi, data) != 0) {
            QV_LOG_ERROR("curl_async_get_running_handels fail");
            result = QV_ERR_FAILED;
            break;
        }
        // Checked before completion, so a stop returns 0 even if the transfer ended in the same
        // step, with status_code not filled in and the reply possibly partial. Use
        // qvsl_http_stopped to tell this from success.
        if (qvsl_http_stopped(data)) break;
        if (data->running == 0) {
            if (const uint64_t since = qv::errors_logged_here(); curl_async_getinfo(multi, data) != 0) {
                QV_LOG_ECHO(since, "curl_async_get_status_code fail");
                result = QV_ERR_FAILED;
            } else if (data->status_code != 200) {
                // Stricter than the synchronous path: a 204 or a redirect fails here too.
                QV_LOG_ERROR("statusCode %d != 200", data->status_code);
                result = QV_ERR_FAILED;
            }
            break;
        }
        // Wakes on socket activity, at the latest after 1 ms, so that a stop is seen promptly.
        curl_multi_poll(multi, nullptr, 0, 1, nullptr);
    }
    curl_async_destroy(multi, easy, headers);
    return result;
}

// Returning a count other than the bytes offered makes libcurl abort the transfer with a write
// error, which is how the 0 returns below report failure.
size_t qvsl_http_receive_cb(char *bytes, size_t size, size_t count, void *d) {
    auto *data = static_cast<qvsl_http_data *>(d);
    if (!bytes || !data) {
        QV_LOG_ERROR("access null");
        return 0;
    }
    const size_t n = size * count;
    if (data->save_to_file) {
        if (!data->fp) {
            QV_LOG_ERROR("respond_data->fp:%p", static_cast<void *>(data->fp));
            return 0;
        }
        data->recv_len += static_cast<int64_t>(n);
        // libcurl passes size as 1, so the item count fwrite returns equals the byte count
        // expected back.
        return fwrite(bytes, size, count, data->fp);
    }
    // recv_len doubles as the write offset, so it must match what recv_buf holds. With 10 bytes
    // present and 5 arriving, 16 are allocated, the new ones go to 10..14 and the NUL to 15.
    const size_t have = static_cast<size_t>(data->recv_len);
    char *grown = static_cast<char *>(realloc(data->recv_buf, have + n + 1));
    // The old buffer is still valid after a failed realloc and stays in the record, which is why
    // the result goes through a separate pointer.
    if (!grown) {
        QV_LOG_ERROR("respond_data->recv_buf:%p", static_cast<void *>(data->recv_buf));
        return 0;
    }
    std::memcpy(grown + have, bytes, n);
    grown[have + n] = '\0';
    data->recv_buf = grown;
    data->recv_len += static_cast<int64_t>(n);
    return n;
}

int qvsl_http_progress_cb(void *d, curl_off_t total_down, curl_off_t now_down, curl_off_t, curl_off_t) {
    auto *data = static_cast<qvsl_http_data *>(d);
    if (!data) return QV_ERR_FAILED;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // Limits the log to one line per clock second, however often libcurl calls. The function must
    // return 0, since another value aborts the transfer.
    if (now > data->last_progress_sec) {
        data->last_progress_sec = now;
        QV_LOG_DEBUG("total_to_download: %lld, now_download: %lld", static_cast<long long>(total_down),
                     static_cast<long long>(now_down));
    }
    return 0;
}
