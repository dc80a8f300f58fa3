/*
 * Keeps a context with one MQTT connection and a list of topic listeners, and hands an arriving
 * message to the listeners whose topic equals its own. qvmsgs_init writes the certificate file,
 * connects and waits for an outcome; the add functions link a record and wait for its
 * subscription; qv_msgarrvd walks the list, and a P2P request is answered on a topic derived from
 * the one it came on. Library callbacks report through state fields that the waiting callers poll.
 * list_lock guards the list and is held during dispatch. qvmsgs_destroy tears the connection down
 * before it frees the records, because callbacks point to them.
 */
#include "messaging/qvmsgs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "messaging/qvmsgs_conn.h"
#include "messaging/qvmsgs_json.h"

// Must be NUL-terminated, since its length is taken with strlen.
extern const char qv_cert_bundle_pem[];

namespace {

constexpr char kCertFileName[] = "qv_sert.pem";
constexpr int kSubscribeWaitMs = 35000;  // beyond the library's 30 s connect time-out
constexpr int kReplyWaitMs = 10000;
constexpr int kDisconnectWaitMs = 10000;

// Shared by the contexts of the process. fetch_add gives the old value and qvmsgs_init adds one,
// so the first generated id gets serial 1.
std::atomic<unsigned> g_client_serial{0};

void sleep_us(int us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Polls pred every step_us until it holds or limit_ms passes; whether it held.
template <class Pred>
bool poll_until(Pred pred, int limit_ms, int step_us = 1000) {
    // A monotonic clock, so that setting the system time neither stretches nor cuts the wait. The
    // predicate is tested before the deadline, so it runs at least once even with a limit of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        sleep_us(step_us);
    }
    return true;
}

// Connection hooks.
void on_connected(qvmsgs_context *ctx) {
    QV_LOG_MSG("MyConnectSuccess Successful");
    ctx->failure_log.ended(qvmsgs_clock_ms());
    {
        std::lock_guard<std::mutex> lk(ctx->lock);
        ctx->last_result = 0;
        ctx->conn_state = 2;
    }
    ctx->connects.fetch_add(1);
}

// conn_state becomes 2 here just as in on_connected: it says that an attempt has an outcome, not
// that the connection is up, so qvmsgs_init stops waiting after a failure too. last_result tells
// the two cases apart.
void on_connect_failed(qvmsgs_context *ctx, bool refused_login) {
    // Logged as the connection logs its failure: when an outage starts and once a minute while it lasts.
    ctx->failed_connects.fetch_add(1);
    if (ctx->failure_log.failed(qvmsgs_clock_ms())) QV_LOG_MSG("MyConnectFailed Failed    ");
    std::lock_guard<std::mutex> lk(ctx->lock);
    if (refused_login) ctx->login_refused = true;
    ctx->last_result = -1;
    ctx->conn_state = 2;
}

// State 0 ends the waits in add_listener and for a pending reply in qvmsgs_destroy before their
// time limits.
void on_lost(qvmsgs_context *ctx) {
    QV_LOG_MSG("MyConnectLost");
    std::lock_guard<std::mutex> lk(ctx->lock);
    ctx->conn_state = 0;
}

void on_resub_ok(void *c, MQTTAsync_successData *) {
    QV_LOG_MSG("Subscribe succeeded");
    static_cast<qvmsgs_context *>(c)->sub_state = 2;
}

void on_resub_fail(void *c, MQTTAsync_failureData *f) {
    QV_LOG_ERROR("Subscribe failed, rc %d", f ? f->code : 0);
    static_cast<qvmsgs_context *>(c)->sub_state = 2;
}

// Subscribes every listener topic again, in list order, after each successful connect.
void on_after_connect(qvmsgs_context *ctx) {
    // The topics are copied so that list_lock is free again while subscribing, and so that a
    // record which del_listener frees in the meantime is not read.
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lk(ctx->list_lock);
        for (auto *e = ctx->listeners.next; e != &ctx->listeners; e = e->next) topics.emplace_back(e->msg);
    }
    for (const auto &t : topics) {
        QV_LOG_MSG("reSubsribe topic :%s", qvmsgs_topic_for_log(t.c_str()).c_str());
        const int rc = qvmsgs_subscribe_topic(ctx->conn, t.c_str(), 1, on_resub_ok, on_resub_fail, ctx);
        if (rc != 0) {
            QV_LOG_ERROR("subscribe error:%d", rc);
            // The topics after the failed one are not tried in this round; the next successful
            // connect starts again from the head of the list.
            break;
        }
    }
}

// The wait record may be freed by add_listener as soon as its state is no longer 0, so the store
// has to stay the last use of it, here and in on_sub_fail.
void on_sub_ok(void *w, MQTTAsync_successData *) {
    QV_LOG_MSG("Subscribe succeeded");
    static_cast<qvmsgs_sub_wait *>(w)->state = 1;
}

void on_sub_fail(void *w, MQTTAsync_failureData *f) {
    QV_LOG_ERROR("Subscribe failed, rc %d", f ? f->code : 0);
    static_cast<qvmsgs_sub_wait *>(w)->state = 2;
}

void on_reply_ok(void *e, MQTTAsync_successData *) {
    auto *rec = static_cast<qvmsgs_msg_event *>(e);
    rec->reply_state = 2;
    QV_LOG_MSG("publish Successful");
}

// The result is written before the state: once reply_state leaves 1, del_listener may free the
// record, so nothing here may touch it afterwards.
void on_reply_fail(void *e, MQTTAsync_failureData *f) {
    auto *rec = static_cast<qvmsgs_msg_event *>(e);
    QV_LOG_MSG("publish Failed,code = %d", f ? f->code : 0);
    rec->reply_result = -1;
    rec->reply_state = 2;
}

void on_disc_ok(void *c, MQTTAsync_successData *) {
    auto *ctx = static_cast<qvmsgs_context *>(c);
    QV_LOG_MSG("Disconnection Successful");
    ctx->last_result = 0;
    ctx->disconn_state = 2;
}

// disconn_state is set last because it releases the wait in qvmsgs_destroy, which then goes on
// with the teardown.
void on_disc_fail(void *c, MQTTAsync_failureData *) {
    auto *ctx = static_cast<qvmsgs_context *>(c);
    QV_LOG_MSG("Disconnection Failed");
    ctx->last_result = -1;
    ctx->disconn_state = 2;
}

void free_listener(qvmsgs_msg_event *e) {
    delete e;
}

// Links a new record at the end of the list, then subscribes and blocks until the outcome is
// known. Past the argument checks the record stays linked whatever is returned, so an error does
// not mean that the listener is gone. Duplicates are not looked for: a topic added twice has two
// records, and a message on it is handled once for each.
int add_listener(qvmsgs_context *ctx, const char *topic, int type, qvmsgs_bc_cb bc, qvmsgs_p2p_cb p2p) {
    if (!ctx || !topic || !topic[0]) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    // Refused rather than cut: the stored text is compared with arriving topics and used to
    // subscribe again, so a shortened one would stand for another topic.
    if (std::strlen(topic) >= sizeof(qvmsgs_msg_event::msg)) {
        QV_LOG_ERROR("topic longer than %zu characters", sizeof(qvmsgs_msg_event::msg) - 1);
        return QV_ERR_ARG;
    }
    auto *rec = new qvmsgs_msg_event;
    std::snprintf(rec->msg, sizeof rec->msg, "%s", topic);
    rec->type = type;
    rec->bc_cb = bc;
    rec->p2p_cb = p2p;
    QV_LOG_DEBUG("msgEvent->msg = %s", qvmsgs_topic_for_log(rec->msg).c_str());
    {
        // Linked before the subscribe call, so that a message delivered as soon as the
        // subscription takes effect already finds its listener.
        std::lock_guard<std::mutex> lk(ctx->list_lock);
        rec->prev = ctx->listeners.prev;
        rec->next = &ctx->listeners;
        ctx->listeners.prev->next = rec;
        ctx->listeners.prev = rec;
    }
    QV_LOG_MSG("topic = %s", qvmsgs_topic_for_log(topic).c_str());
    // The record is already in the list, so on_after_connect subscribes it at the next successful
    // connect; the caller only learns that it is not active yet.
    if (ctx->conn_state == 0) {
        QV_LOG_ERROR("connect lost");
        return QV_ERR_NOT_READY;
    }
    qvmsgs_sub_wait *w;
    {
        std::lock_guard<std::mutex> lk(ctx->sub_lock);
        // A list node keeps its address while other threads add or remove theirs, so the pointer
        // can serve as the callback's context.
        w = &ctx->sub_waits.emplace_back();
    }
    auto drop_wait = [ctx, w] {
        std::lock_guard<std::mutex> lk(ctx->sub_lock);
        ctx->sub_waits.remove_if([w](const qvmsgs_sub_wait &x) { return &x == w; });
    };
    const int rc = qvmsgs_subscribe_topic(ctx->conn, topic, 1, on_sub_ok, on_sub_fail, w);
    if (rc != 0) {
        QV_LOG_ERROR("subscribe error:%d", rc);
        drop_wait();
        return QV_ERR_FAILED;
    }
    // The outcome of this very subscription; a loss meanwhile ends the wait (the re-subscription after the
    // next connect takes over). An unanswered wait record stays with the context until it is destroyed.
    poll_until([&] { return w->state != 0 || ctx->conn_state == 0; }, kSubscribeWaitMs);
    // Read once, before the record can be dropped. An answer that comes just after this read still
    // finds its record, because a state of 0 leaves it in place.
    const int state = w->state;
    if (state != 0) drop_wait();
    ctx->sub_state = 2;
    // Only state 1 is a success; a refusal (2) and a time-out or lost connection (0) look the same
    // to the caller.
    return state == 1 ? 0 : QV_ERR_FAILED;
}

// Answers one request: parses it, lets the listener's callback handle its services and publishes
// the result. It runs with list_lock held by qv_msgarrvd, so a slow callback holds up adding,
// deleting and dispatching on this context.
void handle_p2p(qvmsgs_context *ctx, qvmsgs_msg_event *rec, const char *topic, const char *text) {
    qvmsgs_p2p_task *task = qvmsgs_parse_json_to_p2p_task(text);
    if (!task) {
        QV_LOG_ERROR("parse json error");
        return;
    }
    // The requester's id becomes the last segment of the reply topic: a wildcard or a separator in it would
    // send the reply elsewhere.
    if (!qvmsgs_topic_segment_ok(task->fromId)) {
        QV_LOG_ERROR("request refused: fromId is not a valid topic segment");
        qvmsgs_free_p2p_task(task);
        return;
    }
    // Set before the publish, since the outcome may be reported on another thread before the call
    // returns and would then be overwritten. While it is 1, del_listener leaves the record alone.
    rec->reply_state = 1;
    task->resp_services = rec->p2p_cb ? rec->p2p_cb(task->services) : nullptr;
    // A request the callback could not handle is answered as a failure rather than left without a reply.
    char *reply = task->resp_services
                      ? qvmsgs_make_response_p2p_message_json(ctx->from_type, task->msgId, rec->msg,
                                                              task->resp_services, 0, "")
                      : qvmsgs_make_response_p2p_message_json(ctx->from_type, task->msgId, rec->msg, "", -1,
                                                              "request not handled");
    std::string resp_topic(topic);
    // The text after the last "@", or after the last "/" when there is no "@", is replaced by the
    // requester's id: with fromId "phone1", "x/p2p@dev7" becomes "x/p2p@phone1" and "x/p2p/dev7"
    // becomes "x/p2p/phone1".
    const size_t cut = resp_topic.find_last_of('@') != std::string::npos ? resp_topic.find_last_of('@')
                                                                         : resp_topic.find_last_of('/');
    if (cut != std::string::npos) resp_topic.resize(cut + 1);
    resp_topic += task->fromId;
    int rc = QV_ERR_FAILED;
    if (reply && resp_topic.size() < sizeof task->resp_topic) {
        QV_LOG_MSG("response_topic = %s", qvmsgs_topic_for_log(resp_topic.c_str()).c_str());
        rc = qvmsgs_publish_message(ctx->conn, resp_topic.c_str(), reply, 1, on_reply_ok, on_reply_fail, rec);
    } else {
        QV_LOG_ERROR("make topic error");
    }
    if (rc != 0) {  // no outcome will be reported: settle the state here
        rec->reply_result = -1;
        rec->reply_state = 2;
    }
    free(reply);
    qvmsgs_free_p2p_task(task);
}

}  // namespace

const char *qvmsgs_cert_bundle() {
    return qv_cert_bundle_pem;
}

// Hides what follows the last "@" and shows only its length: "x/p2p@abc123" becomes "x/p2p@<6
// chars>". A topic without "@" is returned whole.
std::string qvmsgs_topic_for_log(const char *topic) {
    if (!topic) return "(null)";
    std::string t(topic);
    const size_t at = t.find_last_of('@');
    if (at == std::string::npos) return t;
    const size_t hidden = t.size() - at - 1;
    t.resize(at + 1);
    return t + "<" + std::to_string(hidden) + " chars>";
}

bool qvmsgs_topic_segment_ok(const char *id) {
    if (!id || !id[0]) return false;
    for (const char *p = id; *p; ++p) {
        // Unsigned, so that the bytes of a UTF-8 id (0x80 and up) pass; as a signed char they
        // would be negative and fail the control-character test.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '+' || c == '#' || c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The result comes from malloc and is the caller's to free. A null prefix counts as empty; prefix
// "a/" and topic "dev1" take 4 + 2 + 1 = 7 bytes.
char *qvmsgs_make_topic(const char *topic, const char *prefix) {
    if (!topic) return nullptr;
    const size_t n = std::strlen(topic) + std::strlen(prefix ? prefix : "") + 1;
    char *out = static_cast<char *>(malloc(n));
    if (!out) {
        QV_LOG_ERROR("malloc (%d) bytes memory failed", static_cast<int>(n));
        return nullptr;
    }
    std::snprintf(out, n, "%s%s", prefix ? prefix : "", topic);
    return out;
}

int qvmsgs_create_cert_file(const char *path) {
    if (!path) {
        QV_LOG_ERROR("cert_file name is null");
        return QV_ERR_ARG;
    }
    const char *bundle = qv_cert_bundle_pem;
    const size_t len = std::strlen(bundle);
    struct stat st {};
    // Size and mode are the cheap test, and the content is read only when both match. A file with
    // the right text but mode 0644 is therefore written anew.
    if (stat(path, &st) == 0 && static_cast<size_t>(st.st_size) == len && (st.st_mode & 0777) == 0600) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::string have(len, '\0');
            size_t got = 0;
            while (got < len) {
                const ssize_t r = read(fd, have.data() + got, len - got);
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            close(fd);
            if (got == len && have == bundle) {
                QV_LOG_DEBUG("check is same, don't need update");
                return 0;
            }
        }
    }
    QV_LOG_DEBUG("file need update");
    // Written beside the target and renamed over it: a link planted at the path is replaced, never
    // followed, and a reader never sees half a bundle.
    std::string tmp = std::string(path) + ".XXXXXX";
    // The X's are replaced in place, so tmp then holds the real name that rename and unlink need.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        QV_LOG_ERROR("fw create failed, errno = %d", errno);
        return QV_ERR_FAILED;
    }
    size_t put = 0;
    while (put < len) {
        const ssize_t w = write(fd, bundle + put, len - put);
        if (w <= 0) break;
        put += static_cast<size_t>(w);
    }
    // The bundle holds a private key's block too: this user's alone, whatever mode an older file had.
    bool ok = put == len && fchmod(fd, 0600) == 0;
    // Closing can report a write error that write itself did not, so it counts before the old file
    // is replaced.
    if (close(fd) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        QV_LOG_ERROR("fw write failed, errno = %d", errno);
        unlink(tmp.c_str());
        return QV_ERR_FAILED;
    }
    return 0;
}

qvmsgs_context *qvmsgs_init(const char *server_uri, const char *client_id, int from_type,
                            const char *cert_dir) {
    if (!cert_dir) {
        QV_LOG_ERROR("cert_dir is null");
        return nullptr;
    }
    if (!server_uri) {
        QV_LOG_ERROR("para is null");
        return nullptr;
    }
    const size_t dlen = std::strlen(cert_dir);
    // Avoids a doubled or a wrong leading slash: "certs" and "certs/" both give
    // "certs/qv_sert.pem", and an empty directory gives the bare name, relative to the working
    // folder.
    const bool direct = dlen == 0 || cert_dir[dlen - 1] == '/';
    char path[256];
    const int n = std::snprintf(path, sizeof path, direct ? "%s%s" : "%s/%s", cert_dir, kCertFileName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || qvmsgs_create_cert_file(path) != 0) {
        QV_LOG_ERROR("create_cert_file_force failed");
        return nullptr;
    }
    auto *ctx = new qvmsgs_context;
    // The list is a ring through this head node, and an empty one points to itself, so linking and
    // unlinking need no null checks. It has to be closed before the connect, because the hooks
    // walk it.
    ctx->listeners.next = ctx->listeners.prev = &ctx->listeners;
    ctx->from_type = from_type;
    if (client_id) {
        // An id longer than the buffer is cut without an error.
        std::snprintf(ctx->client_id, sizeof ctx->client_id, "%s", client_id);
    } else {
        // Time, thread and process alone repeat within a second; the serial keeps two contexts apart.
        std::snprintf(ctx->client_id, sizeof ctx->client_id, "qv_%u_%u_%d_%u",
                      static_cast<unsigned>(time(nullptr)), static_cast<unsigned>(pthread_self()),
                      static_cast<int>(getpid()), g_client_serial.fetch_add(1) + 1);
    }
    QV_LOG_MSG("clientid = %s", ctx->client_id);
    qvmsgs_hooks hooks;
    hooks.connected = on_connected;
    hooks.after_connect = on_after_connect;
    hooks.connect_failed = on_connect_failed;
    hooks.lost = on_lost;
    hooks.arrived = qv_msgarrvd;
    // The hooks may run before qvmsgs_connect returns: conn is set before the connect starts.
    qvmsgs_connect(path, server_uri, ctx->client_id, hooks, ctx, &ctx->conn);
    if (!ctx->conn) {
        QV_LOG_ERROR("mqtt_connect failed");
        delete ctx;
        return nullptr;
    }
    // The answer is not used: the context is returned after a success, a failure or a time-out
    // alike, so a non-null result does not mean connected.
    poll_until([ctx] { return ctx->conn_state == 2; }, kSubscribeWaitMs);
    return ctx;
}

void qvmsgs_destroy(qvmsgs_context *ctx) {
    if (!ctx) {
        QV_LOG_ERROR("para is null");
        return;
    }
    qvmsgs_stop_reconnect(ctx->conn);
    std::vector<qvmsgs_msg_event *> records;
    {
        std::lock_guard<std::mutex> lk(ctx->list_lock);  // waits for a dispatch under way
        for (auto *e = ctx->listeners.next; e != &ctx->listeners; e = e->next) records.push_back(e);
        // A message that still arrives finds an empty list and reaches no callback, while the
        // records live on in the local vector.
        ctx->listeners.next = ctx->listeners.prev = &ctx->listeners;
    }
    // Each pending reply has its own 10 s limit, so two unanswered ones can take 20 s. A lost
    // connection ends the wait early.
    for (auto *e : records) {
        if (e->reply_state == 1)
            poll_until([ctx, e] { return e->reply_state != 1 || ctx->conn_state != 2; }, kReplyWaitMs);
    }
    // The wait is made only when the request was accepted; otherwise no callback would set
    // disconn_state and the full 10 s would pass.
    if (qvmsgs_disconnect(ctx->conn, on_disc_ok, on_disc_fail, ctx) == 0)
        poll_until([ctx] { return ctx->disconn_state == 2; }, kDisconnectWaitMs);
    qvmsgs_destroy_context(ctx->conn);  // no callback runs after this
    delete ctx->conn;
    ctx->conn = nullptr;
    for (auto *e : records) free_listener(e);
    QV_LOG_MSG("qvmsgs destory success");
    delete ctx;
}

int qvmsgs_add_broadcast_listener(qvmsgs_context *context, const char *topic, qvmsgs_bc_cb cb) {
    return add_listener(context, topic, QVMSGS_LISTENER_BROADCAST, cb, nullptr);
}

int qvmsgs_add_p2p_message_listener(qvmsgs_context *context, const char *topic, qvmsgs_p2p_cb cb) {
    return add_listener(context, topic, QVMSGS_LISTENER_P2P, nullptr, cb);
}

namespace {
// Removes the listeners of either type on this topic, since the type is not compared, then
// unsubscribes. The unsubscribe is sent even when no record matched.
int del_listener(qvmsgs_context *ctx, const char *topic) {
    if (!ctx || !topic) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    std::vector<qvmsgs_msg_event *> gone;
    {
        std::lock_guard<std::mutex> lk(ctx->list_lock);
        for (auto *e = ctx->listeners.next; e != &ctx->listeners;) {
            auto *next = e->next;
            // A record with a reply under way stays linked, because the publish callbacks will
            // still write into it.
            if (std::strcmp(e->msg, topic) == 0 && e->reply_state != 1) {
                e->prev->next = e->next;
                e->next->prev = e->prev;
                gone.push_back(e);
            }
            e = next;
        }
    }
    for (auto *e : gone) free_listener(e);
    if (qvmsgs_unsubscribe_topic(ctx->conn, topic) != 0) {
        QV_LOG_ERROR("unsubscribe_topic_broadmsg failed...");
        return QV_ERR_FAILED;
    }
    return 0;
}
}  // namespace

int qvmsgs_del_broadcast_listener(qvmsgs_context *context, const char *topic) {
    return del_listener(context, topic);
}

int qvmsgs_del_p2p_message_listener(qvmsgs_context *context, const char *topic) {
    return del_listener(context, topic);
}

void qv_msgarrvd(qvmsgs_context *ctx, const char *topic, const void *payload, int len) {
    if (!ctx || !topic) return;
    // The payload carries a length and need not end in a NUL; the copy gives the parsers a
    // terminated string.
    const std::string text(static_cast<const char *>(payload), len > 0 ? static_cast<size_t>(len) : 0);
    QV_LOG_MSG("recv data (%d bytes), topicName:%s", len, qvmsgs_topic_for_log(topic).c_str());
    // Held through the callbacks, so that no record is freed while in use. The mutex is not
    // recursive: a callback must not add or delete listeners on this context, nor destroy it.
    std::lock_guard<std::mutex> lk(ctx->list_lock);
    for (auto *e = ctx->listeners.next; e != &ctx->listeners; e = e->next) {
        if (std::strcmp(e->msg, topic) != 0) continue;
        if (e->type == QVMSGS_LISTENER_BROADCAST) {
            char *services = qvmsgs_parse_serviceinfo_by_bc(text.c_str());
            // The services text is freed right after the callback, which has to copy whatever it
            // wants to keep.
            if (e->bc_cb) e->bc_cb(topic, services);
            free(services);
        } else if (e->type == QVMSGS_LISTENER_P2P) {
            handle_p2p(ctx, e, topic, text.c_str());
        }
    }
}
