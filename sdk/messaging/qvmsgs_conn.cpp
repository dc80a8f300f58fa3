/*
 * Turns Paho's asynchronous callbacks into the owner's hooks and keeps one connection alive from a
 * thread of its own. Connect failures and losses do not reconnect by themselves: they set pending
 * under the record's mutex, and the supervisor thread wakes, waits out the back-off and calls
 * start_connect, whose outcome comes back through the same callbacks. The record is the context
 * pointer of those callbacks, so it has to outlive the client. For teardown, stop the supervisor
 * first, then disconnect, then destroy the client, because the client handle is used without a
 * lock.
 */
#include "messaging/qvmsgs_conn.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "messaging/qvmsgs.h"

namespace {

// CONNACK codes of MQTT 3.1.1 that say the login itself was turned down.
constexpr int kConnackBadCredentials = 4;
constexpr int kConnackNotAuthorised = 5;

// Read by the supervisor and by callers of the clock on other threads, hence atomic.
std::atomic<double> g_time_scale{1.0};

void on_connect_success(void *ctx, MQTTAsync_successData *) {
    auto *c = static_cast<qvmsgs_conn *>(ctx);
    QV_LOG_MSG("MyConnectSuccess Successful");
    int failures = 0;
    int64_t run_ms = 0;
    if (c->failure_log.ended(qvmsgs_clock_ms(), &failures, &run_ms))
        QV_LOG_MSG("broker reachable again after %d failed connects over %lld s", failures,
                   static_cast<long long>(run_ms / 1000));
    {
        // The lock covers only the counter and is released before the hooks run, so a slow hook
        // does not hold up the supervisor or a stop.
        std::lock_guard<std::mutex> lk(c->mu);
        c->attempt = 0;
    }
    // Order matters to the owner: connected runs to its end before after_connect starts, and
    // after_connect is skipped when connected is not set.
    if (c->hooks.connected) {
        c->hooks.connected(c->owner);
        if (c->hooks.after_connect) c->hooks.after_connect(c->owner);
    }
}

// Only records the request and wakes the supervisor, so a library callback never sleeps through a
// back-off. A failure raises attempt (first failure: 1, so 100 ms); a lost connection resets it to
// 0, so the next connect starts without delay.
void schedule_reconnect(qvmsgs_conn *c, bool after_failure) {
    std::lock_guard<std::mutex> lk(c->mu);
    if (c->stopping) return;
    c->attempt = after_failure ? c->attempt + 1 : 0;
    c->pending = true;
    c->cv.notify_all();
}

void on_connect_failure(void *ctx, MQTTAsync_failureData *resp) {
    auto *c = static_cast<qvmsgs_conn *>(ctx);
    const int code = resp ? resp->code : 0;
    // Without failure data the code counts as 0, which is not a refusal, so that attempt is
    // retried like an unreachable broker.
    const bool refused = code == kConnackBadCredentials || code == kConnackNotAuthorised;
    // A broker that stays away fails every second: the first failure, one line a minute, and the end.
    int unlogged = 0;
    if (c->failure_log.failed(qvmsgs_clock_ms(), &unlogged)) {
        if (unlogged > 0)
            QV_LOG_MSG("MyConnectFailed Failed, code = %d%s (%d more failed connects since the last line)",
                       code, refused ? " (login refused, no retry)" : "", unlogged);
        else
            QV_LOG_MSG("MyConnectFailed Failed, code = %d%s", code,
                       refused ? " (login refused, no retry)" : "");
    }
    // The owner hears of the failure before the next attempt can be scheduled. After a refusal
    // pending stays false, and the supervisor sleeps until it is stopped.
    if (c->hooks.connect_failed) c->hooks.connect_failed(c->owner, refused);
    if (!refused) schedule_reconnect(c, true);
}

void on_connection_lost(void *ctx, char *) {
    auto *c = static_cast<qvmsgs_conn *>(ctx);
    QV_LOG_ERROR("my_connlost, Connection lost, errno: %d,and reconnect", errno);
    if (c->hooks.lost) c->hooks.lost(c->owner);
    schedule_reconnect(c, false);
}

// The library hands over ownership of the message and the topic name, so both are freed here after
// the hook; the hook must copy whatever it wants to keep. Returning 1 tells the library the
// message was taken, while 0 would have it delivered again.
int on_arrived(void *ctx, char *topic_name, int topic_len, MQTTAsync_message *m) {
    auto *c = static_cast<qvmsgs_conn *>(ctx);
    // A length of 0 means the name is NUL-terminated; a positive one is given when the name
    // contains NUL bytes.
    const std::string topic =
        topic_len > 0 ? std::string(topic_name, static_cast<size_t>(topic_len)) : std::string(topic_name);
    QV_LOG_MSG("message arrived, topicName:%s, %d bytes", qvmsgs_topic_for_log(topic.c_str()).c_str(),
               m->payloadlen);
    if (c->hooks.arrived) c->hooks.arrived(c->owner, topic.c_str(), m->payload, m->payloadlen);
    MQTTAsync_freeMessage(&m);
    MQTTAsync_free(topic_name);
    return 1;
}

// Connect and TLS options, the same for the first connect and every reconnect. TLS verifies the server's
// chain against the trust store only (not the system's) and its host name; nothing turns that off.
int start_connect(qvmsgs_conn *c) {
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    ssl.trustStore = c->trust_store;
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.disableDefaultTrustStore = 1;
    MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
    o.keepAliveInterval = 120;
    // The broker forgets the subscriptions of a clean session, so they must be made again after
    // every connect.
    o.cleansession = 1;
    o.maxInflight = 10;
    o.username = QVMSGS_USER;
    o.password = QVMSGS_PASSWORD;
    o.connectTimeout = 30;
    o.retryInterval = 1;
    o.ssl = &ssl;
    o.onSuccess = on_connect_success;
    o.onFailure = on_connect_failure;
    o.context = c;
    // One protocol version: each attempt then reports exactly one outcome (the library's default tries
    // 3.1.1 and then 3.1, and may report a failure while its second try is still under way).
    o.MQTTVersion = MQTTVERSION_3_1_1;
    // The supervisor alone reconnects; the library's own reconnect would compete with it and
    // ignore its back-off and the stop after a refused login.
    o.automaticReconnect = 0;
    const int rc = MQTTAsync_connect(c->client, &o);
    if (rc != MQTTASYNC_SUCCESS) QV_LOG_ERROR("mqtt_connect failed...., rc = %d", rc);
    return rc;
}

// Thread body, one connect start per round. The mutex is held except while waiting and during
// start_connect, because the callbacks take it too.
void supervise(qvmsgs_conn *c) {
    pthread_setname_np(pthread_self(), "qv-msgs");
    std::unique_lock<std::mutex> lk(c->mu);
    for (;;) {
        c->cv.wait(lk, [c] { return c->pending || c->stopping; });
        if (c->stopping) return;
        // Attempt 3 at scale 0.5 waits 400 * 0.5 = 200 ms.
        const int delay = static_cast<int>(qvmsgs_backoff_ms(c->attempt) * g_time_scale.load());
        // The predicate looks at stopping alone, so a new request does not cut the back-off short
        // but a stop does.
        if (delay > 0 && c->cv.wait_for(lk, std::chrono::milliseconds(delay), [c] { return c->stopping; }))
            return;
        // Cleared before the connect starts: a callback arriving meanwhile sets it again, and
        // clearing it afterwards would lose that request.
        c->pending = false;
        lk.unlock();
        const int rc = start_connect(c);
        lk.lock();
        // A connect rejected at once brings no callback, so the next try has to be scheduled here.
        if (rc != MQTTASYNC_SUCCESS && !c->stopping) {
            ++c->attempt;
            c->pending = true;
        }
    }
}

// Cuts text longer than cap - 1 and turns NULL into an empty string. strncpy leaves a cut text
// unterminated, hence the explicit last byte.
void copy_text(char *dst, size_t cap, const char *src) {
    std::strncpy(dst, src ? src : "", cap - 1);
    dst[cap - 1] = '\0';
}

}  // namespace

void qvmsgs_set_time_scale(double scale) {
    // The fallback to 1 also keeps the division in qvmsgs_clock_ms away from zero.
    g_time_scale.store(scale > 0 ? scale : 1.0);
}

int64_t qvmsgs_clock_ms() {
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    // At scale 0.01, 600 ms of real time read as 60000 ms. The whole reading is scaled, so
    // changing the scale makes the clock jump.
    return static_cast<int64_t>(static_cast<double>(real) / 1000.0 / g_time_scale.load());
}

int qvmsgs_backoff_ms(int attempt) {
    if (attempt <= 0) return 0;
    // The cap replaces the next doubling (1600) and keeps the shift small however long an outage
    // lasts.
    if (attempt >= 5) return 1000;
    return 100 << (attempt - 1);
}

qvmsgs_conn *qvmsgs_connect(const char *trust_store, const char *server_uri, const char *client_id,
                            const qvmsgs_hooks &hooks, qvmsgs_context *owner, qvmsgs_conn **slot) {
    if (!trust_store || !server_uri || !client_id) {
        QV_LOG_ERROR("para is null");
        return nullptr;
    }
    // A cut address would name another host or port: refuse it instead.
    if (std::strlen(server_uri) >= sizeof(qvmsgs_conn::server_uri)) {
        QV_LOG_ERROR("server address longer than %zu characters", sizeof(qvmsgs_conn::server_uri) - 1);
        return nullptr;
    }
    auto *c = new qvmsgs_conn;
    copy_text(c->trust_store, sizeof c->trust_store, trust_store);
    copy_text(c->client_id, sizeof c->client_id, client_id);
    copy_text(c->server_uri, sizeof c->server_uri, server_uri);
    c->owner = owner;
    c->hooks = hooks;
    QV_LOG_MSG("conn_opts.ssl->trustStore: %s", c->trust_store);
    if (MQTTAsync_create(&c->client, c->server_uri, c->client_id, MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS) {
        QV_LOG_ERROR("mqtt_connect failed...., client not created");
        delete c;
        return nullptr;
    }
    // Has to come before the connect, so that no loss or message can arrive without a handler.
    MQTTAsync_setCallbacks(c->client, c, on_connection_lost, on_arrived, nullptr);
    if (slot) *slot = c;
    if (start_connect(c) != MQTTASYNC_SUCCESS) {
        // The owner's pointer is cleared before the record is deleted. No supervisor runs yet, so
        // there is nothing to join.
        if (slot) *slot = nullptr;
        MQTTAsync_destroy(&c->client);
        delete c;
        return nullptr;
    }
    // A first attempt that failed before this point has already set pending, and the supervisor
    // checks it before sleeping, so the request is not missed.
    c->supervisor = std::thread(supervise, c);
    return c;
}

// Waits for a connect start already under way. The mutex is released before the join, since the
// supervisor needs it to see stopping. A second call finds nothing to join. Must not run on the
// supervisor thread itself, and must precede deleting the record, as destroying a joinable
// std::thread ends the program.
void qvmsgs_stop_reconnect(qvmsgs_conn *c) {
    if (!c) return;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->stopping = true;
        c->cv.notify_all();
    }
    if (c->supervisor.joinable()) c->supervisor.join();
}

int qvmsgs_disconnect(qvmsgs_conn *c, MQTTAsync_onSuccess *on_ok, MQTTAsync_onFailure *on_fail, void *ctx) {
    if (!c) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (!c->client) return MQTTASYNC_FAILURE;
    MQTTAsync_disconnectOptions o = MQTTAsync_disconnectOptions_initializer;
    // Zero leaves messages in flight no time to complete.
    o.timeout = 0;
    o.onSuccess = on_ok;
    o.onFailure = on_fail;
    o.context = ctx;
    const int rc = MQTTAsync_disconnect(c->client, &o);
    if (rc == MQTTASYNC_DISCONNECTED) {
        // A client that never connected, or lost its connection: nothing to disconnect, nothing failed.
        QV_LOG_MSG("not connected: nothing to disconnect");
        // No callback will follow, so the client is destroyed now; the null handle makes later
        // calls on this record return an error and not touch it.
        MQTTAsync_destroy(&c->client);
        c->client = nullptr;
    } else if (rc != MQTTASYNC_SUCCESS) {
        QV_LOG_ERROR("Failed to start disconnect, return code %d,errno:%d", rc, errno);
        MQTTAsync_destroy(&c->client);
        c->client = nullptr;
    }
    return rc;
}

// Releases the client only, not the record. A client already destroyed by qvmsgs_disconnect is
// skipped, and the result is still 0.
int qvmsgs_destroy_context(qvmsgs_conn *c) {
    if (!c) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (c->client) {
        MQTTAsync_destroy(&c->client);
        c->client = nullptr;
    }
    return 0;
}

int qvmsgs_subscribe_topic(qvmsgs_conn *c, const char *topic, int qos, MQTTAsync_onSuccess *on_ok,
                           MQTTAsync_onFailure *on_fail, void *ctx) {
    if (!c || !c->client || !topic) return QV_ERR_ARG;
    MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
    o.onSuccess = on_ok;
    o.onFailure = on_fail;
    // ctx belongs to this one request, so subscriptions under way together can each be told their
    // own outcome.
    o.context = ctx;
    const int rc = MQTTAsync_subscribe(c->client, topic, qos, &o);
    if (rc != MQTTASYNC_SUCCESS) QV_LOG_ERROR("msgs_subscribe_topic start failed, rc = %d", rc);
    return rc;
}

// No callbacks are set: the result says only whether the request was accepted, not what the broker
// answered.
int qvmsgs_unsubscribe_topic(qvmsgs_conn *c, const char *topic) {
    if (!c || !c->client || !topic) return QV_ERR_ARG;
    MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
    return MQTTAsync_unsubscribe(c->client, topic, &o);
}

int qvmsgs_publish_message(qvmsgs_conn *c, const char *topic, const char *text, int qos,
                           MQTTAsync_onSuccess *on_ok, MQTTAsync_onFailure *on_fail, void *ctx) {
    if (!c || !c->client || !topic || !text) return QV_ERR_ARG;
    MQTTAsync_message m = MQTTAsync_message_initializer;
    // The cast only satisfies the library's non-const field; the text is not modified.
    m.payload = const_cast<char *>(text);
    // "abc" goes out as 3 bytes, and an empty text as a message without payload.
    m.payloadlen = static_cast<int>(std::strlen(text));
    m.qos = qos;
    m.retained = 0;
    MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
    o.onSuccess = on_ok;
    o.onFailure = on_fail;
    o.context = ctx;
    const int rc = MQTTAsync_sendMessage(c->client, topic, &m, &o);
    if (rc != MQTTASYNC_SUCCESS) QV_LOG_ERROR("Failed to publish, return code %d,errno:%d", rc, errno);
    return rc;
}
