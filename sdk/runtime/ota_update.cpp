/*
 * Starts a firmware update or follows a running one, and waits for the device's verdict.
 * QV_OtaUpdate tries HTTP first, then the framed socket if the transport failed before a reply
 * chunk arrived. Both paths subscribe to the topics in the device's reserved text and end in
 * wait_for_verdict; qv_ota_follow runs its own loop on a topic built from the device id. Listeners
 * pass results to the calling thread through OtaWait records in g_waits, matched by topic under
 * g_waits_mutex. A wait must be registered before its topics are subscribed, and its contexts
 * destroyed before it leaves the registry.
 */
#include "runtime/ota_update.h"

#include <json-c/json.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/file_parse_transfer.h"
#include "codec/file_process.h"
#include "codec/qv_strlcpy.h"
#include "command/device_calls.h"
#include "command/ppc_qv_client.h"
#include "command/task_process.h"
#include "link/msg.h"
#include "link/qv_owned.h"
#include "link/sleeper.h"
#include "messaging/qvmsgs.h"
#include "qv_config.h"
#include "runtime/ppc_service.h"

namespace {

// Set as the record's timeout on both transports; the socket path also uses it for the connect and
// for each wait for a frame.
constexpr int32_t kUpdateTimeoutMs = 90000;
// Short, because the version poll runs inside a waiting pass and delays its progress report.
constexpr int32_t kPollTimeoutMs = 800;
constexpr int32_t kFollowQueryTimeoutMs = 30000;
// In the unit of the device's delay: a pass takes 2 off, so 100 lasts for 50 passes.
constexpr int32_t kFollowBudget = 100;
// The socket path stops reading frames at this percentage; from there the outcome comes from the
// topics or the version poll.
constexpr int64_t kSocketStopProcess = 65;
// The version poll starts at this percentage, which creep() can reach without further messages
// from the device.
constexpr int64_t kPollFromProcess = 91;
constexpr uint32_t kSliceMs = 100;     // cancel and stop are seen within one slice of a pass
constexpr uint32_t kEndPauseMs = 200;  // lets the caller show the finished state

// ---- per-call waiting state, found by topic ----

struct OtaWait {
    // Guarded by g_waits_mutex.
    bool follow = false;  // the follow-up's message form (progress and verdict) instead of the verdict
    // Full topics, prefix included, as the listeners compare them with the topic of an incoming
    // message.
    std::vector<std::string> topics;
    int update_ret = -1;  // -1 none yet, 0 failed, 1 succeeded; the follow-up keeps other values too
    // Cleared by the first final verdict; the listeners skip the wait from then on, so a later
    // message cannot change the result.
    bool waiting = true;
    // The percentage shown to the caller. The device's figures can only raise it, and creep()
    // moves it on between messages.
    int64_t process = 0;
    // Set during the HTTP exchange and reset to null once that returns.
    client_file_task *task = nullptr;  // the HTTP path's stream hook finds its update by it
    file_task_cb caller_cb = nullptr;
    bool accepted = false;  // a chunk of the reply arrived
    // Address of the reserved text handled last, so that the stream hook does not decode the same
    // text again on each chunk. It is compared, not read through.
    const char *reserved_seen = nullptr;

    // The calling thread's own.
    std::vector<qvmsgs_context *> contexts;
    ppc_router_task *service = nullptr;
    // The calling thread sleeps on it and a listener wakes it when a verdict arrives.
    qv_sleeper sleeper;
};

std::mutex g_waits_mutex;
// Borrowed pointers to OtaWait objects on the stacks of running calls. Holding g_waits_mutex keeps
// an entry alive, since its owner needs the lock to remove it.
std::vector<OtaWait *> g_waits;

// Enters a wait into the registry for its lifetime; the contexts it opened are destroyed first, so no
// listener of this call runs afterwards.
class Registered {
  public:
    // Must be declared after the OtaWait it registers, so that it is destroyed first and no
    // dangling pointer stays in g_waits.
    explicit Registered(OtaWait &w) : w_(w) {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        g_waits.push_back(&w_);
    }
    ~Registered() {
        // Done before taking the lock: a listener may be waiting for g_waits_mutex at this moment,
        // and it still finds a registered wait.
        close_contexts();
        std::lock_guard<std::mutex> l(g_waits_mutex);
        g_waits.erase(std::remove(g_waits.begin(), g_waits.end(), &w_), g_waits.end());
    }
    void close_contexts() {
        for (qvmsgs_context *c : w_.contexts) qvmsgs_destroy(c);
        // Emptying the list makes a second call do nothing; the update calls this early and the
        // destructor calls it again.
        w_.contexts.clear();
    }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;

  private:
    OtaWait &w_;
};

bool cancelled(const client_file_task *task) {
    // A null task counts as not cancelled, so calls without a task run on until a verdict or the
    // end of their budget.
    return task != nullptr && task->cancel_status.load() != 0;
}

// Transport failures: no connection, nothing or not all received.
bool transport_failure(int ret) {
    // Decides whether the socket path may be tried. Negative codes count as transport failures
    // except QV_ERR_ARG, which a second transport would not cure.
    return (ret < 0 && ret != QV_ERR_ARG) || ret == QV_ERR_RECV || ret == QV_ERR_NET ||
           ret == QV_ERR_DL_CLOSED;
}

// ---- topics ----

int make_topic(const char *what, const char *text, size_t len, bool one_segment, char *out, size_t size) {
    // strlen stops at the first NUL, so a text received as 5 bytes with a NUL at index 2 gives 2
    // != 5 and is refused instead of being cut to a shorter topic.
    if (text == nullptr || len == 0 || std::strlen(text) != len) {
        QV_LOG_ERROR("%s refused as a topic: empty or holding a NUL", what);
        return QV_ERR_ARG;
    }
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In a subscription '+' and '#' are MQTT wildcards and would also match the topics of
        // other devices.
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f || (one_segment && c == '/')) {
            QV_LOG_ERROR("%s refused as a topic: it holds a wildcard, a separator or a control byte", what);
            return QV_ERR_ARG;
        }
    }
    const size_t full = std::strlen(QV_MQTT_TOPIC_PREFIX) + len;
    // `full` does not count the terminating NUL, hence >= for the buffer: 127 characters fit into
    // 128 bytes, 128 do not.
    if (full > QV_OTA_TOPIC_MAX || full >= size) {
        QV_LOG_ERROR("%s refused as a topic: %zu characters", what, full);
        return QV_ERR_ARG;
    }
    std::snprintf(out, size, "%s%s", QV_MQTT_TOPIC_PREFIX, text);
    return QV_OK;
}

// ---- JSON ----

json_object *obj_member(json_object *o, const char *key) {
    json_object *v = nullptr;
    // Null for a missing member, a JSON null and a parent that is no object, so lookups can be
    // chained without checks in between.
    if (o == nullptr || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v))
        return nullptr;
    return v;
}

bool int_member(json_object *o, const char *key, int *out) {
    json_object *v = obj_member(o, key);
    // `out` keeps its old value when the member is absent; callers preset the default they want.
    if (v == nullptr) return false;
    // Read as 64 bits and then clamped, so 5000000000 becomes 2147483647 instead of wrapping into
    // an unrelated number.
    const int64_t n = json_object_get_int64(v);
    *out = static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    return true;
}

// Copies a JSON text member into a fixed field when present; `len_out` gets its length as received.
template <size_t N>
void copy_member(json_object *o, const char *key, char (&dst)[N], size_t *len_out = nullptr) {
    json_object *v = obj_member(o, key);
    // An absent member or one of another type leaves the field as it was, which is empty in a
    // freshly calloc'ed record.
    if (v == nullptr || !json_object_is_type(v, json_type_string)) return;
    qv_strlcpy(dst, json_object_get_string(v));
    if (len_out != nullptr) *len_out = static_cast<size_t>(json_object_get_string_len(v));
}

// ---- listeners (messaging thread) ----

void ota_update_ret_listener_cb(const char *topic, const char *services) {
    if (topic == nullptr || services == nullptr) return;
    int result = -1;
    if (ota_parse_verdict(services, &result) != 0) {
        QV_LOG_ERROR("res = %d", -1);
        return;
    }
    QV_LOG_MSG("status = %d", result);
    // Only 0 and 1 are verdicts. Other numbers leave the wait running until its budget ends.
    if (result != 0 && result != 1) return;
    std::lock_guard<std::mutex> l(g_waits_mutex);
    for (OtaWait *w : g_waits) {
        // Waits of the follow-up take their messages through ota_progress_listener_cb, and a
        // finished wait keeps its first verdict.
        if (w->follow || !w->waiting) continue;
        if (std::find(w->topics.begin(), w->topics.end(), topic) == w->topics.end()) continue;
        w->update_ret = result;
        w->waiting = false;
        // A success moves the figure one step, 70 to 71 for example, but not past 99; the 100 is
        // left to finish_report.
        if (result == 1 && w->process <= 98) ++w->process;
        // Woken while the lock is held, so the owner cannot unregister and destroy the wait in
        // between.
        w->sleeper.wake();
    }
}

void ota_progress_listener_cb(const char *topic, const char *services) {
    if (topic == nullptr || services == nullptr) return;
    int result = -1, process = -1;
    if (ota_parse_progress(services, &result, &process) != 0) return;
    std::lock_guard<std::mutex> l(g_waits_mutex);
    for (OtaWait *w : g_waits) {
        // The mirror of the check in ota_update_ret_listener_cb: this message form is for the
        // follow-up's waits.
        if (!w->follow || !w->waiting) continue;
        if (std::find(w->topics.begin(), w->topics.end(), topic) == w->topics.end()) continue;
        // The figure shown never goes back: a message without "process", or an older one, keeps it.
        if (process >= 0) w->process = std::max<int64_t>(w->process, std::min(process, 100));
        // Stored even when it is no verdict, such as -1 for a message without "result"; only 0 or
        // 1 ends the wait below.
        w->update_ret = result;
        if (result == 0 || result == 1) {
            if (result == 1 && w->process <= 98) ++w->process;
            w->waiting = false;
            QV_LOG_MSG("update_ret=%d .......................", result);
            w->sleeper.wake();
        }
    }
}

// ---- listening ----

// Opens a context for a full topic and subscribes it (once per topic per call). A context that cannot be
// made, or a refused subscription, is logged and the wait goes on.
int listen_topic(OtaWait &w, const char *topic, qvmsgs_bc_cb cb) {
    {
        // The topic is recorded before the subscription, so a message that arrives right after
        // subscribing already finds this wait. The lock is released before the messaging calls
        // because the listeners take it too.
        std::lock_guard<std::mutex> l(g_waits_mutex);
        if (std::find(w.topics.begin(), w.topics.end(), topic) != w.topics.end()) return QV_OK;
        w.topics.emplace_back(topic);
    }
    const std::string server = ppc_broker_address();
    qvmsgs_context *ctx =
        qvmsgs_init(server.c_str(), nullptr, 0, w.service != nullptr ? w.service->cache_dir : nullptr);
    if (ctx == nullptr) {
        QV_LOG_ERROR("msgs_init (%s) failed", server.c_str());
        return QV_ERR_FAILED;
    }
    // Kept even if the subscription below is refused, so that close_contexts destroys it.
    w.contexts.push_back(ctx);
    QV_LOG_MSG("topic = %s", topic);
    const int res = qvmsgs_add_broadcast_listener(ctx, topic, cb);
    if (res != 0)
        QV_LOG_ERROR("add_broadcast_listener error, res = %d, context=%p, topic=%s", res,
                     static_cast<void *>(ctx), topic);
    return res;
}

// Listens on every usable topic of a decoded reserved text. `refused` counts the unusable ones.
int listen_reserved_text(OtaWait &w, const char *reserved, int *refused) {
    // Decoding consumes the text it is given, while `reserved` still belongs to the caller, so a
    // copy is decoded in a record of its own.
    client_info scratch{};
    scratch.reserved = strdup(reserved);
    if (scratch.reserved == nullptr) return QV_ERR_FAILED;
    _ota_reserved_process(&scratch);
    int last = QV_OK;
    int bad = 0;
    // `next` is still null when decoding stopped before it linked the list, for instance on text
    // that is not JSON.
    if (scratch.task_count != 0 && scratch.reserved_tasks.next != nullptr) {
        // The list head inside client_info is treated as a record to end the circular walk. Only
        // its two links may be touched, because there are no record fields behind them.
        auto *head = reinterpret_cast<ota_reserved_task *>(&scratch.reserved_tasks);
        for (auto *t = static_cast<ota_reserved_task *>(scratch.reserved_tasks.next); t != head;
             t = t->next) {
            QV_LOG_MSG("task_type=%s protocol=%s domain=%s port=%d topic=%s", t->task_type, t->protocol,
                       t->domain, t->port, t->topic);
            // An empty topic marks one that was missing or refused while decoding.
            if (t->topic[0] == '\0') {
                ++bad;
                continue;
            }
            // The result of the last usable topic is the one returned; listen_and_wait passes it
            // on for the log lines, and it does not stop the wait.
            last = listen_topic(w, t->topic, ota_update_ret_listener_cb);
        }
    }
    // Frees the records; the copied text was already consumed by the decoding.
    ota_reserved_tasks_free(&scratch);
    if (refused != nullptr) *refused += bad;
    return last;
}

size_t topic_count(OtaWait &w) {
    // The stream hook adds topics through the same list, so even the count is read under the lock.
    std::lock_guard<std::mutex> l(g_waits_mutex);
    return w.topics.size();
}

// The HTTP path's chunk callback: the caller's progress first, then any new reserved text is listened to
// at once, while the device still streams (a verdict published before the subscription would be lost).
void ota_stream_hook(client_file_task *task) {
    // The callback receives nothing but the task, so the wait has to be looked up by it.
    OtaWait *w = nullptr;
    {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        for (OtaWait *x : g_waits)
            if (x->task == task) w = x;
        if (w == nullptr) return;
        // From here on the device has evidently seen the request, and QV_OtaUpdate will not repeat
        // it over the socket.
        w->accepted = true;
    }
    // Called without the lock: listen_topic below takes g_waits_mutex itself, and the caller's
    // callback may take long. The wait stays valid because qv_update_prcs_task unregisters it only
    // after the exchange has returned.
    if (w->caller_cb != nullptr) w->caller_cb(task);
    if (task->status.load() != 0 && task->reserved != nullptr && task->reserved != w->reserved_seen) {
        w->reserved_seen = task->reserved;
        listen_reserved_text(*w, task->reserved, nullptr);
    }
}

// ---- waiting ----

// One pass's sleep in slices: false after a cancel (or a stop, which cancels every task). A verdict wakes
// it early.
bool sleep_pass(OtaWait &w, const client_file_task *task, uint32_t ms) {
    // A pass of 2000 ms is 20 slices of 100 ms with a cancel check before each; the last slice is
    // shortened when `ms` is no multiple.
    for (uint32_t done = 0; done < ms; done += kSliceMs) {
        if (cancelled(task)) return false;
        if (!w.sleeper.sleep_ms(std::min(kSliceMs, ms - done))) break;
    }
    // Checked once more, so that a cancel during the last slice or together with a wake is not
    // lost.
    return !cancelled(task);
}

int64_t current_process(OtaWait &w) {
    std::lock_guard<std::mutex> l(g_waits_mutex);
    return w.process;
}

// Advances the figure by one from 50 up to 99.
void creep(OtaWait &w) {
    std::lock_guard<std::mutex> l(g_waits_mutex);
    // Below 50 only the device moves the figure. From 65 with no messages, 26 passes bring it to
    // 91, so the version poll starts in the 27th pass if the budget lasts that long.
    if (w.process >= 50 && w.process <= 98) ++w.process;
}

void report_task(client_file_task *task, int64_t process, int64_t total) {
    if (task == nullptr || task->chunk_cb == nullptr) return;
    // The larger value wins, so a caller that already saw 60 is not shown 40 afterwards.
    task->cur_progress = std::max(task->cur_progress.load(), process);
    task->total_progress = total;
    task->chunk_cb(task);
}

// Version poll of the socket path; the HTTP path passes none. The pointers are borrowed from the
// calling function, and `current` keeps the last version read for the log lines.
struct Poll {
    const char *ip = nullptr;
    const char *target = nullptr;
    char current[33] = {};
};

// The waiting loop. Returns 0 after the version poll saw the target version, 20008 after a cancel, else
// the verdict's result.
int wait_for_verdict(OtaWait &w, client_info *ci, client_file_task *task, Poll *poll, int previous) {
    // A delay of 5000 becomes 3600 and a negative one 0; since the loop tests at its end, even 0
    // gives one pass.
    int32_t delay = std::clamp<int32_t>(ci->delay, 0, QV_OTA_MAX_DELAY_S);
    if (delay != ci->delay) QV_LOG_ERROR("device delay %d clamped to %d", ci->delay, delay);
    {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        // Only raises the figure, because a listener may have advanced it while the reply was
        // still being read.
        w.process = std::max<int64_t>(w.process, std::clamp<int64_t>(ci->process, 0, 100));
    }
    bool waiting = true;
    do {
        // The length is picked from the figure at the start of the pass: 2 s up to 70, 3 s from
        // 71.
        if (!sleep_pass(w, task, current_process(w) > 70 ? 3000 : 2000)) {
            QV_LOG_ERROR("ota update cancelled, delay=%d", delay);
            return QV_ERR_CANCELLED;
        }
        // The budget counts passes and not measured time: each costs 2 whether it slept 2 s, 3 s
        // or was woken early.
        delay -= 2;
        // A second way to learn of a success, for the case that the verdict message does not
        // arrive.
        if (poll != nullptr && current_process(w) >= kPollFromProcess) {
            ota_info info{};
            // Preset to a value other than 0, so that "no update running" has to come from the
            // query.
            info.status = -1;
            if (QV_get_ota_status(poll->ip, kPollTimeoutMs, &info, 0) == QV_OK && info.status == 0) {
                QV_LOG_MSG("OtaInfo.status=%d", info.status);
                qv_strlcpy(poll->current, info.current_ver);
                // Status 0 alone does not prove success, as the update may have ended with the old
                // firmware still in place. The version has to equal the target too.
                if (std::strcmp(info.current_ver, poll->target) == 0) {
                    QV_LOG_MSG(
                        "ota update succeed, ret=%d, delay=%d, update_ret=%d, OtaInfo.current_ver=%s, "
                        "target_ver=%s",
                        previous, delay, 1, poll->current, poll->target);
                    return QV_OK;
                }
            }
        }
        int64_t process;
        {
            // Both values are copied under one lock, so the figure reported and the decision to go
            // on belong to the same moment.
            std::lock_guard<std::mutex> l(g_waits_mutex);
            process = w.process;
            waiting = w.waiting;
        }
        ci->process = process;
        report_task(task, process, ci->total);
        // After the report, so the added step is shown in the next pass.
        creep(w);
    } while (waiting && delay > 0);

    int update_ret;
    {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        // Read again after the loop, so a verdict that came in after the last copy still counts
        // although the budget is spent.
        update_ret = w.update_ret;
        ci->process = w.process;
    }
    switch (update_ret) {
        case 1:
            QV_LOG_MSG("ota update succeed, ret=%d, delay=%d, update_ret=%d", previous, delay, update_ret);
            return QV_OK;
        case 0:
            QV_LOG_ERROR("ota update failed, ret=%d, delay=%d, update_ret=%d", previous, delay, update_ret);
            return QV_ERR_FW_FAILED;
        default:
            QV_LOG_ERROR(
                "ota update timeout, ret=%d, delay=%d, update_ret=%d, OtaInfo.current_ver=%s, "
                "target_ver=%s",
                previous, delay, update_ret, poll != nullptr ? poll->current : "", ci->ver);
            return QV_ERR_FW_TIMEOUT;
    }
}

// The end of a successful update: the finished state reaches the callback, then a short pause.
void finish_report(client_file_task *task) {
    if (task == nullptr || task->chunk_cb == nullptr) return;
    // The final state is set before the callback, which reads it from the task.
    task->status = 2;
    task->cur_progress = 100;
    task->chunk_cb(task);
    qv_sleeper pause;
    pause.sleep_ms(kEndPauseMs);
}

// Listens on the reserved tasks left in `ci` (the ones already listened to are skipped) and waits.
int listen_and_wait(OtaWait &w, client_info *ci, client_file_task *task, Poll *poll, int previous) {
    int refused = 0;
    // Frees the text after use and clears the pointer, so that the record's owner does not free it
    // a second time.
    if (ci->reserved != nullptr) {
        const int res = listen_reserved_text(w, ci->reserved, &refused);
        if (res != 0) previous = res;
        std::free(ci->reserved);
        ci->reserved = nullptr;
    }
    // With every topic refused no verdict could arrive, so the call fails at once instead of using
    // up the whole budget. One usable topic, even from an earlier text, is enough to wait.
    if (refused > 0 && topic_count(w) == 0) {
        QV_LOG_ERROR("no usable verdict topic: %d refused", refused);
        return QV_ERR_ARG;
    }
    return wait_for_verdict(w, ci, task, poll, previous);
}

// Waits up to `timeout_ms` for the socket to become readable, in slices that see a cancel.
int wait_readable(int fd, int32_t timeout_ms, const client_file_task *task) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cancelled(task)) return QV_ERR_CANCELLED;
        // Each look lasts at most one slice, which bounds the time until a cancel is noticed.
        if (wait_socket_readable(fd, kSliceMs) == 0) return QV_OK;
        // Tested after the look at the socket, so even a timeout of 0 checks it once.
        if (std::chrono::steady_clock::now() >= end) return QV_ERR_RECV;
    }
}

}  // namespace

// ---- reserved text ----

void ota_reserved_tasks_free(client_info *info) {
    // A null `next` means that the list was never linked; a linked empty list points to its own
    // head.
    if (info == nullptr || info->reserved_tasks.next == nullptr) return;
    auto *head = reinterpret_cast<ota_reserved_task *>(&info->reserved_tasks);
    auto *t = static_cast<ota_reserved_task *>(info->reserved_tasks.next);
    while (t != head) {
        // The link is read before the record that holds it is freed.
        ota_reserved_task *next = t->next;
        std::free(t);
        t = next;
    }
    // Linked to itself again, so a second call finds an empty list.
    info->reserved_tasks.next = info->reserved_tasks.prev = &info->reserved_tasks;
}

void _ota_reserved_process(client_info *info) {
    if (info == nullptr || info->reserved == nullptr) {
        QV_LOG_ERROR("p_client_info  or p_client_info->reserved is null !");
        return;
    }
    // Ownership moves here first, so the text is freed on each of the returns below and the record
    // keeps no pointer to it.
    qv::c_text reserved(info->reserved);
    info->reserved = nullptr;
    qv::json_ptr doc(json_tokener_parse(reserved.get()));
    if (!doc) return;
    // Stays 0 when "task_count" is missing, which ends the decoding below before the list is
    // linked.
    int count = 0;
    int_member(doc.get(), "task_count", &count);
    info->task_count = count;
    QV_LOG_MSG("task_count = %d", count);
    if (count == 0) {
        QV_LOG_MSG("task_count is zero, no task need to do!");
        return;
    }
    auto *head = reinterpret_cast<ota_reserved_task *>(&info->reserved_tasks);
    // Starts a new list without freeing records of an older one; a caller that reuses `info` has
    // to call ota_reserved_tasks_free first.
    head->next = head->prev = head;
    json_object *arr = obj_member(doc.get(), "task_array");
    if (arr == nullptr || !json_object_is_type(arr, json_type_array)) return;
    const size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i) {
        json_object *e = json_object_array_get_idx(arr, i);
        if (e == nullptr || !json_object_is_type(e, json_type_object)) continue;
        // Zeroed memory, so members missing in the JSON read as empty texts and port 0.
        auto *t = static_cast<ota_reserved_task *>(std::calloc(1, sizeof(ota_reserved_task)));
        if (t == nullptr) {
            QV_LOG_ERROR("calloc failed!");
            // The records linked so far stay in the list and are still the caller's to free.
            return;
        }
        copy_member(e, "task_type", t->task_type);
        copy_member(e, "protocol", t->protocol);
        json_object *data = obj_member(e, "data");
        copy_member(data, "domain", t->domain);
        int port = 0;
        if (int_member(data, "port", &port)) t->port = port;
        // The topic is kept only whole and usable: a cut or wildcard topic would listen elsewhere.
        json_object *topic = obj_member(data, "topic");
        if (topic != nullptr && json_object_is_type(topic, json_type_string)) {
            char full[QV_OTA_TOPIC_MAX + 1];
            if (ota_verdict_topic(json_object_get_string(topic),
                                  static_cast<size_t>(json_object_get_string_len(topic)), full,
                                  sizeof full) == QV_OK)
                qv_strlcpy(t->topic, full);
        }
        // Appends before the head, which keeps the order of the array. The new record's links are
        // set first, while head->prev still names the old tail.
        t->prev = head->prev;
        t->next = head;
        head->prev->next = t;
        head->prev = t;
    }
}

int ota_verdict_topic(const char *task_topic, size_t len, char *out, size_t size) {
    // A slash is allowed here, since the device names a whole topic path and not a single segment.
    return make_topic("reserved topic", task_topic, len, false, out, size);
}

int ota_device_topic(const char *device_id, size_t len, char *out, size_t size) {
    // Checked before the text is joined below: the join stops at a NUL, and make_topic could then
    // no longer see that something was cut.
    if (device_id == nullptr || len == 0 || std::strlen(device_id) != len) {
        QV_LOG_ERROR("deviceId refused as a topic: empty or holding a NUL");
        return QV_ERR_ARG;
    }
    // The slash has to be caught here, because the joined text holds one of its own. An id such as
    // "a/b" would otherwise add a topic level.
    for (size_t i = 0; i < len; ++i)
        if (device_id[i] == '/' || device_id[i] == '+' || device_id[i] == '#') {
            QV_LOG_ERROR("deviceId refused as a topic segment");
            return QV_ERR_ARG;
        }
    // For the id "dev1" the relative topic is "deviceStatusChanged/dev1"; make_topic puts the
    // prefix in front.
    const std::string rel = std::string("deviceStatusChanged/") + device_id;
    return make_topic("deviceId", rel.c_str(), rel.size(), false, out, size);
}

// ---- parsers ----

int ota_parse_verdict(const char *services, int *result) {
    if (services == nullptr || result == nullptr) return QV_ERR_ARG;
    qv::json_ptr doc(json_tokener_parse(services));
    if (!doc) {
        QV_LOG_ERROR("recv_json is null");
        return QV_ERR_FAILED;
    }
    json_object *st = obj_member(doc.get(), "qvmsg_update_status");
    if (st == nullptr) {
        QV_LOG_ERROR("qvmsg_update_status_json is null");
        return QV_ERR_FAILED;
    }
    // On a missing "result" the caller's value stays untouched.
    if (!int_member(st, "result", result)) {
        QV_LOG_ERROR("result_json is null");
        return QV_ERR_FAILED;
    }
    return 0;
}

int ota_parse_progress(const char *services, int *result, int *process) {
    if (services == nullptr || result == nullptr || process == nullptr) return QV_ERR_ARG;
    qv::json_ptr doc(json_tokener_parse(services));
    if (!doc) return QV_ERR_FAILED;
    json_object *o = obj_member(doc.get(), "qvmsg_update_progress");
    // The progress object is preferred; a message that carries only the status form is read in the
    // same way.
    if (o == nullptr) o = obj_member(doc.get(), "qvmsg_update_status");
    if (o == nullptr || !json_object_is_type(o, json_type_object)) {
        QV_LOG_ERROR("qvmsg_update_status_json is null...");
        return QV_ERR_FAILED;
    }
    *result = -1;
    *process = -1;
    // Both members are optional: {"process": 40} gives result -1 and process 40, which raises the
    // figure without ending the wait.
    int v = 0;
    if (int_member(o, "result", &v)) *result = v;
    // A negative figure is treated like an absent one.
    if (int_member(o, "process", &v) && v >= 0) *process = v;
    return 0;
}

// ---- the update ----

int qv_update_prcs_task(client_info *ci, ppc_router_task *service, bool *accepted) {
    client_file_task *task = ci->rClientFileTask;
    ci->timeout = kUpdateTimeoutMs;
    OtaWait w;
    w.service = service;
    w.task = task;
    w.caller_cb = task != nullptr ? task->chunk_cb : nullptr;
    // Registered before the hook is installed, since the hook drops a chunk whose wait it cannot
    // find.
    Registered reg(w);
    if (task != nullptr) task->chunk_cb = ota_stream_hook;
    int ret = _qv_net_prcs_task(ci);
    // The caller's own callback goes back before anything else reports; with `task` reset below,
    // the hook would find no wait and pass nothing on.
    if (task != nullptr) task->chunk_cb = w.caller_cb;
    {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        w.task = nullptr;
        // Filled before the error return, because QV_OtaUpdate needs it precisely when the
        // exchange has failed.
        if (accepted != nullptr) *accepted = w.accepted;
    }
    if (ret != QV_OK) {
        QV_LOG_ERROR("get fw download process error");
        return ret;
    }
    if (ci->status == 0) {
        QV_LOG_MSG("no needd to update");
        return QV_OK;
    }
    // With no text left to read and no topic subscribed during the stream there is no verdict to
    // wait for.
    if (ci->reserved == nullptr && topic_count(w) == 0) {
        QV_LOG_MSG("p_client_info->reserved is NULL.");
        return QV_OK;
    }
    ret = listen_and_wait(w, ci, task, nullptr, QV_OK);
    // The listeners are shut down before the final report and its pause, so no message is handled
    // during them.
    reg.close_contexts();
    if (ret == QV_OK) finish_report(task);
    return ret;
}

int _qv_update_prcs_task(client_info *ci, ppc_router_task *service) {
    client_file_task *task = ci->rClientFileTask;
    ci->timeout = kUpdateTimeoutMs;
    // Drops a text left from earlier use, so that only what this exchange receives is listened to.
    std::free(ci->reserved);
    ci->reserved = nullptr;
    ci->process = 0;
    if (file_process(ci) != QV_OK) {
        // The returns up to the creation of `closer` free the request text by hand; after it the
        // destructor does so.
        std::free(ci->retstr);
        ci->retstr = nullptr;
        return QV_ERR_NOT_BUILT;
    }
    ci->client_fd =
        QV_InetClientTimeOutInit(AF_INET, static_cast<uint16_t>(ci->port), SOCK_STREAM, ci->ip, ci->timeout);
    if (ci->client_fd < 0 || set_blocking_mode(ci->client_fd) < 0) {
        if (ci->client_fd >= 0) QV_SockClose(ci->client_fd);
        ci->client_fd = -1;
        std::free(ci->retstr);
        ci->retstr = nullptr;
        return QV_ERR_NET;
    }
    // Cleans up on each later return. It is declared before the wait and its Registered, so those
    // are destroyed first and the contexts close before the socket does.
    struct Closer {
        client_info *ci;
        int32_t cmd;
        int64_t token;
        ~Closer() {
            // The update was asked for: the cache decides from the command's row (the socket path has no
            // hook of its own).
            qv_command_cache_changed(token, cmd);
            QV_SockClose(ci->client_fd);
            ci->client_fd = -1;
            std::free(ci->recv_buf);
            ci->recv_buf = nullptr;
            std::free(ci->reserved);
            ci->reserved = nullptr;
            std::free(ci->retstr);
            ci->retstr = nullptr;
        }
    } closer{ci, ci->cmd, ci->token};

    if (file_send_result_to_server(ci) != QV_OK) {
        QV_LOG_ERROR("send result to client failed, We will exit thread now!");
        return QV_ERR_NET;
    }
    // The wait in slices comes first so that a cancel is seen while the device is silent; the
    // receive starts once there is something to read.
    if (wait_readable(ci->client_fd, ci->timeout, task) != QV_OK || _recv_req_from_client(ci) != QV_OK) {
        QV_LOG_ERROR("_recv_req_from_client failed,errno = %d", errno);
        return cancelled(task) ? QV_ERR_CANCELLED : QV_ERR_RECV;
    }
    QV_LOG_DEBUG("p_client_info->recv_buf: %zu bytes", std::strlen(ci->recv_buf));
    int ret = file_parse_process(ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("parser json error");
        return ret;
    }
    if (ci->status == 0) return QV_OK;
    Poll poll;
    poll.ip = ci->ip;
    // Copied because the later frames are parsed into the same record, while the poll must compare
    // with the version announced first.
    char target[33];
    qv_strlcpy(target, ci->ver);
    poll.target = target;

    OtaWait w;
    w.service = service;
    Registered reg(w);
    const char *seen = nullptr;
    int reading = QV_OK;
    // Reads progress frames until 65 %, an error or a cancel. Without a task the body runs once.
    do {
        std::free(ci->recv_buf);
        ci->recv_buf = nullptr;
        reading = wait_readable(ci->client_fd, ci->timeout, task);
        if (reading == QV_OK) reading = _recv_req_from_client(ci);
        if (reading != QV_OK) {
            // A time-out, a close or any other receive failure ends the reading: nothing more will come.
            QV_LOG_ERROR("_recv_req_from_client failed,ret = %d,errno = %d", reading, errno);
            // Leaves the loop but not yet the update: if a topic is known, the verdict is still
            // awaited, and `reading` serves only the logs.
            break;
        }
        if ((reading = download_fw_parse_json(ci)) != QV_OK) {
            QV_LOG_ERROR("parser json error");
            break;
        }
        if (task != nullptr && task->chunk_cb != nullptr) {
            task->status = 1;
            report_task(task, std::clamp<int64_t>(ci->process, 0, 100), ci->total);
        }
        if (ci->reserved != nullptr && ci->reserved != seen) {
            seen = ci->reserved;
            // Subscribed while frames still come in. Refused topics are not counted here, as
            // listen_and_wait goes through the remaining text again and skips the topics already
            // listened to.
            listen_reserved_text(w, ci->reserved, nullptr);
        }
        if (ci->process >= kSocketStopProcess) break;
    } while (task != nullptr && !cancelled(task));
    if (cancelled(task)) return QV_ERR_CANCELLED;
    // Nothing to listen on, so the outcome of the reading is the result: an error if a frame
    // failed, else 0.
    if (ci->reserved == nullptr && topic_count(w) == 0) return reading;
    ci->process = std::clamp<int64_t>(ci->process, 0, 100);
    ret = listen_and_wait(w, ci, task, &poll, reading);
    reg.close_contexts();
    if (ret == QV_OK) finish_report(task);
    return ret;
}

int QV_OtaUpdate(uint32_t seq, const char *ip, int32_t *status, client_file_task *task, int64_t token,
                 ppc_router_task *service) {
    if (task == nullptr || status == nullptr) return QV_ERR_ARG;
    client_info ci;
    // Done before the exchange, so an address that cannot be set up is reported without contacting
    // the device.
    if (qv_frame_init_addr(&ci, 163, token, ip) != QV_OK) return QV_ERR_ARG;
    ci.seq = seq;
    ci.rClientFileTask = task;
    bool accepted = false;
    int ret = qv_update_prcs_task(&ci, service, &accepted);
    if (ret == QV_OK) {
        QV_LOG_MSG("update success");
        *status = ci.status;
        return QV_OK;
    }
    // The socket path repeats the whole request: only when the device never saw or answered it.
    if (!transport_failure(ret) || accepted || cancelled(task)) return ret;
    QV_LOG_MSG("http update failed on the transport (%d): the framed socket now", ret);
    // A fresh record, so nothing the failed HTTP attempt left behind enters the second request;
    // the port is carried over.
    client_info sock;
    qv_frame_init_addr(&sock, 163, token, ip);
    sock.port = ci.port;
    sock.seq = seq;
    sock.rClientFileTask = task;
    ret = _qv_update_prcs_task(&sock, service);
    // On a failure the caller's status stays as it was.
    if (ret == QV_OK) *status = sock.status;
    return ret;
}

// ---- the follow-up ----

int qv_ota_follow(const char *ip, ppc_router_task *service, client_file_task *task,
                  const std::function<void(int32_t, int32_t)> &report) {
    ota_info info{};
    int ret = QV_get_ota_status(ip, kFollowQueryTimeoutMs, &info, 0);
    if (ret != QV_OK) {
        QV_LOG_ERROR("QV_get_ota_status error, res = %d", ret);
        return ret;
    }
    // Kept from the first answer, since the second query has to be compared with the version aimed
    // at when the follow-up began.
    char target[33];
    qv_strlcpy(target, info.target_ver);
    if (info.status == 0) return QV_OK;
    char topic[QV_OTA_TOPIC_MAX + 1];
    if (ota_device_topic(info.deviceId, std::strlen(info.deviceId), topic, sizeof topic) != QV_OK)
        return QV_ERR_ARG;

    OtaWait w;
    w.follow = true;
    w.service = service;
    // Set before the wait is registered, so no lock is needed yet.
    w.process = std::clamp(info.process, 0, 100);
    const int32_t total = info.total;
    Registered reg(w);
    listen_topic(w, topic, ota_progress_listener_cb);
    // What the device published before the subscription is lost: ask once more now that it holds.
    ota_info again{};
    if (QV_get_ota_status(ip, kFollowQueryTimeoutMs, &again, 0) == QV_OK) {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        // Ended with the target version counts as success. Ended with another version is left to
        // the device's message, and a verdict that has already arrived is not overwritten.
        if (again.status == 0 && std::strcmp(again.current_ver, target) == 0 && w.waiting) {
            w.update_ret = 1;
            w.waiting = false;
        } else if (again.status != 0) {
            w.process = std::max<int64_t>(w.process, std::clamp(again.process, 0, 100));
        }
    }

    // One deadline over every renewal of the budget.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(QV_OTA_MAX_DELAY_S * qv_time_scale()));
    int32_t delay = kFollowBudget;
    bool waiting;
    {
        std::lock_guard<std::mutex> l(g_waits_mutex);
        waiting = w.waiting;
    }
    // Skipped altogether when the second query or an early message has already settled the
    // outcome.
    while (waiting) {
        if (!sleep_pass(w, task, current_process(w) > 70 ? 3000 : 2000)) {
            QV_LOG_ERROR("ota follow-up cancelled");
            return QV_ERR_CANCELLED;
        }
        int64_t process;
        {
            std::lock_guard<std::mutex> l(g_waits_mutex);
            process = w.process;
            waiting = w.waiting;
        }
        if (process == 65) {
            QV_LOG_MSG("delay = %d", kFollowBudget);
            delay = kFollowBudget;
        } else {
            // At other figures a pass costs 2, so 50 passes without a renewal use up the budget.
            delay -= 2;
        }
        report(static_cast<int32_t>(process), total);
        creep(w);
        // Tested after the report, so the last pass still delivers its figure.
        if (delay <= 0 || std::chrono::steady_clock::now() >= deadline) break;
    }
    int update_ret;
    int64_t process;
    {
        // Read after the loop, so a verdict that arrived during the last report is honoured.
        std::lock_guard<std::mutex> l(g_waits_mutex);
        update_ret = w.update_ret;
        process = w.process;
    }
    // From here no listener runs for this call, and the final report of 100 is not mixed with new
    // messages.
    reg.close_contexts();
    switch (update_ret) {
        case 1:
            QV_LOG_MSG("ota update succeed, ret=%d, delay=%d, update_ret=%d", 0, delay, update_ret);
            report(100, total);
            {
                qv_sleeper pause;
                pause.sleep_ms(kEndPauseMs);
            }
            return QV_OK;
        case 0:
            QV_LOG_ERROR("ota update failed, ret=%d, delay=%d, update_ret=%d", 0, delay, update_ret);
            return QV_ERR_FW_FAILED;
        default:
            // Progress without a final verdict is no success.
            QV_LOG_ERROR("ota update timeout, res=%d, delay=%d, update_ret=%d, process=%lld, target_ver=%s",
                         0, delay, update_ret, static_cast<long long>(process), target);
            return QV_ERR_FW_TIMEOUT;
    }
}
