/*
 * Brings the process's one service up and down and decides which calls may use it. Start builds
 * the context, then discovery, command cache, connection pool, cipher, reverse tasks and
 * messaging, and opens the gate last; stop closes the gate first, cancels the tasks, waits for the
 * calls inside and then takes those parts down. g_service_mutex is held throughout a start, stop
 * or gateway change, while the gate has a separate mutex held only for short steps, so calls can
 * still enter or leave during them.
 */
#include "runtime/ppc_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/exdev_manage.h"
#include "command/qv_net_connect.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"
#include "link/sleeper.h"
#include "link/sock_io.h"
#include "messaging/qvmsgs.h"
#include "qv_config.h"
#include "runtime/dev_manage.h"
#include "runtime/ppc_push.h"
#include "runtime/ppc_qv_command_cache.h"
#include "runtime/qvad_client.h"

// Two steps are needed because # does not expand its operand. If QV_MQTT_PORT were defined as
// 1883, PPC_STR would give "1883", while PPC_STR2 alone would give "QV_MQTT_PORT".
#define PPC_STR2(x) #x
#define PPC_STR(x) PPC_STR2(x)

namespace {

// Both open and inflight are read and written under mutex; left is signalled when inflight falls
// to 0, which is what a stop waits for.
struct Gate {
    std::mutex mutex;
    std::condition_variable left;
    ppc_router_task *open = nullptr;  // the running service's context while it takes calls
    int inflight = 0;
};

Gate &gate() {
    static Gate g;
    return g;
}

std::mutex g_service_mutex;  // start, stop and gateway change run one at a time
std::mutex g_broker_mutex;
std::string g_broker = QV_MQTT_HOST ":" PPC_STR(QV_MQTT_PORT);
// One-shot: the next start that gets discovery up consumes it.
std::atomic<bool> g_fail_after_discovery{false};
// True only while a cache that was set up successfully exists. Teardown takes it with
// exchange(false), so destroy_command_cache runs once per successful set-up.
std::atomic<bool> g_cache_on{false};

std::string broker() {
    std::lock_guard<std::mutex> l(g_broker_mutex);
    return g_broker;
}

}  // namespace

// The context is only compared, not dereferenced, so a pointer that is not the open one is simply
// refused. The check and the count share one lock: a stop either finds this call counted or has
// already closed the gate to it.
ppc_call_gate::ppc_call_gate(ppc_router_task *ctx) {
    if (ctx == nullptr) return;
    Gate &g = gate();
    std::lock_guard<std::mutex> l(g.mutex);
    if (g.open != ctx) return;
    ++g.inflight;
    ok_ = true;
}

// A refused call was not counted and must not count down. With two calls inside, the first to
// leave takes inflight from 2 to 1 silently; the second takes it to 0 and wakes the stop.
ppc_call_gate::~ppc_call_gate() {
    if (!ok_) return;
    Gate &g = gate();
    std::lock_guard<std::mutex> l(g.mutex);
    if (--g.inflight == 0) g.left.notify_all();
}

bool ppc_service_open(const ppc_router_task *ctx) {
    Gate &g = gate();
    std::lock_guard<std::mutex> l(g.mutex);
    return ctx != nullptr && g.open == ctx;
}

void ppc_set_log_console_level(int level) {
    // Out-of-range values are clamped: -3 acts as 0 (Debug) and 7 acts as 2 (Error).
    qv::set_log_console_level(level <= 0   ? qv::LogLevel::Debug
                              : level == 1 ? qv::LogLevel::Message
                                           : qv::LogLevel::Error);
}

void ppc_set_log_file_sink(void (*sink)(const char *line, unsigned long len, void *ctx), void *ctx) {
    qv::set_log_tee(sink, ctx);
}

void ppc_set_exchange_watch(void (*watch)()) {
    qvsock::set_exchange_watch(watch);
}

void ppc_set_broker_address(const char *uri) {
    std::lock_guard<std::mutex> l(g_broker_mutex);
    // Start reads the address once, so a change made while the service runs reaches its messaging
    // only at the next start.
    g_broker = uri != nullptr ? uri : QV_MQTT_HOST ":" PPC_STR(QV_MQTT_PORT);
}

std::string ppc_broker_address() {
    return broker();
}

void ppc_fail_next_start_after_discovery_for_test() {
    g_fail_after_discovery.store(true);
}

ppc_router_task *ppc_start_Service(const char *cache_dir, ppc_dev_cb dev_add, ppc_dev_cb dev_del,
                                   ppc_usb_status_cb usb_status, const char *gateway, int32_t *err) {
    auto fail = [err](int32_t code) -> ppc_router_task * {
        if (err != nullptr) *err = code;
        return nullptr;
    };
    if (cache_dir == nullptr) return fail(-1);
    std::lock_guard<std::mutex> serial(g_service_mutex);
    {
        std::lock_guard<std::mutex> l(gate().mutex);
        if (gate().open != nullptr) {
            QV_LOG_ERROR("service already running");
            return fail(-1);
        }
    }
    ppc_router_task *ctx = ppc_router_task_new();
    if (ctx == nullptr) {
        QV_LOG_ERROR("routerTask != NULL");
        std::abort();
    }
    ctx->dev_add_cb = dev_add;
    ctx->dev_del_cb = dev_del;
    ctx->usb_status_cb = usb_status;
    if (gateway != nullptr) std::snprintf(ctx->gateway, sizeof ctx->gateway, "%s", gateway);
    std::snprintf(ctx->cache_dir, sizeof ctx->cache_dir, "%s", cache_dir);
    qv_init_dev_list();
    init_exdev_list();
    int rc = qvadc_service_start(ctx);
    // The flag is tested only after discovery succeeded, so a genuine discovery failure leaves it
    // armed for a later start.
    if (rc == 0 && g_fail_after_discovery.exchange(false)) {
        QV_LOG_ERROR("injected start failure");
        rc = QV_ERR_FAILED;
    }
    if (rc != 0) {
        qvadc_service_stop(ctx);  // its threads end before the context goes
        qv_free_dev_list();
        free_exdev_list();
        ppc_router_task_free(ctx);
        return fail(rc);
    }
    // The cache is optional: a failure is logged and the start goes on without it, unlike a
    // connection pool failure, which undoes everything done so far.
    int cache_rc = init_command_cache(ctx->cache_dir);
    if (cache_rc != 0) QV_LOG_ERROR("init_command_cache failed, error=%d; caching off", cache_rc);
    g_cache_on.store(cache_rc == 0);
    rc = init_connect_pool();
    if (rc != 0) {
        QV_LOG_ERROR("init_connect_pool failed, error=%d", rc);
        qvadc_service_stop(ctx);
        qv_free_dev_list();
        free_exdev_list();
        if (g_cache_on.exchange(false)) destroy_command_cache(ctx->cache_dir);
        ppc_router_task_free(ctx);
        return fail(rc);
    }
    qv_net_connect_install();
    qv_crypt_init();
    reverse_task_init();
    // Static because only its address is handed over; the table has to outlive this call.
    static constexpr qv_cache_peer_ops peer_ops{reverse_cache_peer};
    qv_command_cache_set_peer_ops(&peer_ops);
    // A private copy, so ppc_set_broker_address can run meanwhile without changing the text that
    // uri.c_str() points to.
    std::string uri = broker();
    ctx->msgs_context = qvmsgs_init(uri.c_str(), nullptr, 0, ctx->cache_dir);
    if (ctx->msgs_context != nullptr && ctx->msgs_context->connects.load() == 0) {
        // The first attempt failed: the service runs without messaging rather than retrying behind it. No
        // broker in reach is a network's condition (a LAN without the maker's service), not a fault here.
        qvmsgs_destroy(ctx->msgs_context);
        ctx->msgs_context = nullptr;
        QV_LOG_MSG("no messaging broker answers at %s: the service runs without messaging", uri.c_str());
    } else if (ctx->msgs_context == nullptr) {
        QV_LOG_ERROR("msgs_init (%s) failed", uri.c_str());
    }
    ppc_set_current_context(ctx);
    // Opened only now, so that no admitted call can meet a context whose pool, cipher or messaging
    // is still being set up.
    std::lock_guard<std::mutex> l(gate().mutex);
    gate().open = ctx;
    return ctx;
}

int ppc_stop_Service(ppc_router_task *ctx) {
    if (ctx == nullptr) {
        QV_LOG_ERROR("context is NULL");
        return QV_ERR_ARG;
    }
    std::lock_guard<std::mutex> serial(g_service_mutex);
    Gate &g = gate();
    {
        std::unique_lock<std::mutex> l(g.mutex);
        // The second half admits a repeated stop: after one that timed out, open is already null
        // but ctx is still the current context.
        if (g.open != ctx && !(g.open == nullptr && ppc_current_context() == ctx)) {
            QV_LOG_ERROR("not the running service's context");
            return QV_ERR_FAILED;
        }
        g.open = nullptr;  // no new call gets in
    }
    // Comes after the gate is closed, so no call can be admitted behind the cancel, and runs
    // without the gate's mutex, so that calls can leave meanwhile.
    ppc_cancel_task(ctx, 1, PPC_TASK_ALL, 0);
    {
        std::unique_lock<std::mutex> l(g.mutex);
        // The limit follows the time scale: at a scale of 0.5 the 10000 ms become 5000 ms.
        auto bound = std::chrono::duration<double, std::milli>(PPC_STOP_WAIT_MS * qv_time_scale());
        // Waiting releases the mutex, which lets leaving calls count down. On a time-out nothing
        // has been torn down yet, because the calls still inside may be using the context.
        if (!g.left.wait_for(l, bound, [&g] { return g.inflight == 0; })) {
            QV_LOG_ERROR("stop: %d calls still running; the service stays allocated", g.inflight);
            return QV_ERR_FAILED;
        }
    }
    qvadc_service_stop(ctx);
    reverse_task_destroy();  // the push threads end before the cache, the pool and the cipher go
    qv_free_dev_list();
    free_exdev_list();
    if (g_cache_on.exchange(false)) destroy_command_cache(ctx->cache_dir);
    if (destory_connect_pool() != 0) {
        QV_LOG_ERROR("destory_connect_pool failed");
        return QV_ERR_FAILED;
    }
    qv_crypt_release();
    if (ctx->msgs_context != nullptr) qvmsgs_destroy(ctx->msgs_context);
    ctx->msgs_context = nullptr;
    ppc_router_task_free(ctx);  // clears the current context too
    return 0;
}

// The context is kept and the gate stays open, so calls are still admitted while discovery
// restarts. A null gateway restarts discovery on the address already stored.
int ppc_set_Gateway(ppc_router_task **ref, const char *gateway) {
    if (ref == nullptr || *ref == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    ppc_router_task *ctx = *ref;
    std::lock_guard<std::mutex> serial(g_service_mutex);  // a stop cannot run meanwhile
    {
        std::lock_guard<std::mutex> l(gate().mutex);
        if (gate().open != ctx) return QV_ERR_FAILED;
    }
    qvadc_service_stop(ctx);
    // Emptied only once discovery has stopped, and set up again before it restarts.
    qv_free_dev_list();  // snapshots are copies: readers keep theirs
    if (gateway != nullptr) std::snprintf(ctx->gateway, sizeof ctx->gateway, "%s", gateway);
    qv_init_dev_list();
    int rc = qvadc_service_start(ctx);
    if (rc != 0) {
        QV_LOG_ERROR("qvadc service start error, res = %d", rc);
        return QV_ERR_FAILED;
    }
    return 0;
}

qv_dev_detail **ppc_get_dev_detail_list(uint32_t *count) {
    // A local count lets the caller pass null when only the list is wanted.
    unsigned n = 0;
    qv_dev_detail **list = qv_get_dev_detail_list(&n);
    if (count != nullptr) *count = n;
    return list;
}

int ppc_discovery_retake_port(uint32_t wait_ms) {
    return qvadc_retake_port(wait_ms);
}

int ppc_free_dev_detail_list(qv_dev_detail **list) {
    qv_xfree(list);
    return 0;
}
