#include "runtime/qvad_client.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "link/msg.h"
#include "link/sleeper.h"
#include "runtime/dev_manage.h"

namespace {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

struct Discovery {
    std::mutex mutex;  // start and stop
    bool running = false;
    std::thread heartbeat;
    std::thread listener;
    qv_sleeper sleeper;
    int wake_fd = -1;  // eventfd: the stop, and a search that asks for the port, wake the listener

    // The client port while another program holds it: the listener tries it again on a growing timer and
    // when a search asks (qvadc_retake_port), which waits for the try and then for the first device.
    std::mutex port_mu;
    std::condition_variable port_cv;
    bool listener_up = false;
    bool port_held = false;
    uint64_t port_tries = 0;  // the listener's tries while the port was held
    uint64_t detailed = 0;    // devices whose details came (first time each)
};

// Never destroyed: an exit while discovery runs (a service that could not be stopped) leaves its threads
// running, and their objects destroyed among the exit handlers would end the process with std::terminate.
Discovery &dis() {
    static Discovery &d = *new Discovery;
    return d;
}

std::atomic<bool> g_fail_next_start{false};

void wake_listener(Discovery &d) {
    const uint64_t one = 1;
    if (d.wake_fd >= 0) (void)!::write(d.wake_fd, &one, sizeof one);
}

// Discovery is down: nobody holds or waits for the port (a search waiting for it returns).
void port_settled(Discovery &d) {
    {
        std::lock_guard<std::mutex> l(d.port_mu);
        d.port_held = false;
        d.listener_up = false;
    }
    d.port_cv.notify_all();
}

void close_wake(Discovery &d) {
    if (d.wake_fd >= 0) ::close(d.wake_fd);
    d.wake_fd = -1;
}

std::atomic_ref<int32_t> stop_flag(ppc_router_task *ctx) {
    return std::atomic_ref<int32_t>(ctx->dis_stop);
}

bool stopping(ppc_router_task *ctx) {
    return stop_flag(ctx).load() != 0;
}

const char *dis_type_name(int32_t type) {
    switch (type) {
        case 1:
            return "TESSERA";
        case 2:
            return "MORVANE";
        case 3:
            return "QUILLET";
        default:
            return nullptr;
    }
}

json_object *member(json_object *o, const char *k) {
    json_object *v = nullptr;
    if (o == nullptr || !json_object_is_type(o, json_type_object)) return nullptr;
    json_object_object_get_ex(o, k, &v);
    return v;
}

Json parse_exact(const char *text, size_t len) {
    if (text == nullptr || len == 0 || len > QV_UDP_MAX_LEN) return nullptr;
    json_tokener *tok = json_tokener_new();
    if (tok == nullptr) return nullptr;
    json_object *o = json_tokener_parse_ex(tok, text, static_cast<int>(len));
    bool whole = o != nullptr && json_tokener_get_error(tok) == json_tokener_success;
    for (size_t i = whole ? json_tokener_get_parse_end(tok) : len; i < len; ++i) {
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t') whole = false;
    }
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(o);
        return nullptr;
    }
    return Json(o);
}

// A text member copied into `dst` when present; false when it is no text or longer than `max`.
template <size_t N>
bool take_text(json_object *obj, const char *key, size_t max, char (&dst)[N]) {
    static_assert(N > 0);
    json_object *v = member(obj, key);
    if (v == nullptr) return true;
    if (!json_object_is_type(v, json_type_string)) return false;
    size_t n = static_cast<size_t>(json_object_get_string_len(v));
    if (n > max || n >= N) return false;
    std::memcpy(dst, json_object_get_string(v), n);
    dst[n] = '\0';
    return true;
}

bool take_int(json_object *obj, const char *key, int32_t *dst, bool *present) {
    json_object *v = member(obj, key);
    if (present != nullptr) *present = v != nullptr;
    if (v == nullptr) return true;
    if (!json_object_is_type(v, json_type_int)) return false;
    int64_t x = json_object_get_int64(v);
    if (x < INT32_MIN || x > INT32_MAX) return false;
    *dst = static_cast<int32_t>(x);
    return true;
}

// The detail answer's first data element into `out` (its `ip` set by the caller). 1 a type-3 detail, 0 a
// detail that is not taken, -1 a malformed one.
int parse_detail(json_object *root, qv_dev_detail *out) {
    json_object *data = member(root, "data");
    if (data == nullptr || !json_object_is_type(data, json_type_array) ||
        json_object_array_length(data) < 1) {
        return QV_ERR_FAILED;
    }
    json_object *d = json_object_array_get_idx(data, 0);
    if (d == nullptr || !json_object_is_type(d, json_type_object)) return QV_ERR_FAILED;
    bool has_type = false;
    if (!take_text(d, "device_name", 64, out->device_name) || !take_text(d, "mac", 31, out->mac) ||
        !take_text(d, "device_id", 64, out->dev_uuid) || !take_text(d, "p2p_uuid", 32, out->p2p_uuid) ||
        !take_text(d, "miscellaneous", 31, out->miscellaneous) || !take_int(d, "port", &out->port, nullptr) ||
        !take_int(d, "suppServ", &out->suppServ, nullptr) || !take_int(d, "type", &out->type, &has_type)) {
        return QV_ERR_FAILED;
    }
    if (!has_type || out->type != QV_DIS_TYPE) return 0;
    std::snprintf(out->type_name, sizeof out->type_name, "%s", dis_type_name(out->type));
    return 1;
}

int send_to(int fd, const std::string &text, const sockaddr_in *to) {
    return QV_UdpSend(fd, text.data(), static_cast<uint32_t>(text.size()), to) < 0 ? QV_ERR_FAILED : 0;
}

// Detail request or heartbeat to one device, from a fresh unbound socket.
int unicast(int cmd, const char *ip) {
    sockaddr_in to{};
    int fd = QV_UdpClientInit(AF_INET, QV_DIS_DEVICE_PORT, SOCK_DGRAM, ip, &to);
    if (fd <= 0) {
        QV_LOG_ERROR("client_fd = %d", fd);
        return QV_ERR_FAILED;
    }
    std::string text;
    int rc = dis_combine_client_req_json(cmd, &text);
    if (rc != 0) {
        QV_LOG_ERROR("combine send buffer error");
    } else if (send_to(fd, text, &to) != 0) {
        QV_LOG_ERROR("send udp buf error");
        rc = QV_ERR_FAILED;
    }
    QV_SockClose(fd);
    return rc;
}

qv_dev_detail only_ip(const char *ip) {
    qv_dev_detail r{};
    std::snprintf(r.ip, sizeof r.ip, "%s", ip);
    return r;
}

void heartbeat_task(ppc_router_task *ctx) {
    pthread_setname_np(pthread_self(), "qv-dis-beat");
    Discovery &d = dis();
    sockaddr_in bro{};
    int bro_fd = QV_UdpBroadcastClientInit(AF_INET, QV_DIS_DEVICE_PORT, SOCK_DGRAM, ctx->gateway, &bro);
    if (bro_fd <= 0) {
        QV_LOG_ERROR("client_bro_fd = %d", bro_fd);
        return;
    }
    std::atomic_ref<int32_t>(ctx->client_bro_fd).store(bro_fd);
    std::string search;
    dis_combine_client_req_json(QV_DIS_CMD_SEARCH, &search);
    int counter = 4;
    while (!stopping(ctx)) {
        if (counter == 4) {
            if (send_to(bro_fd, search, &bro) != 0) QV_LOG_ERROR("client search broadcast error");
            counter = 0;
            d.sleeper.sleep_ms(10);  // answers arriving now get their detail request in this round
        }
        unsigned n = 0;
        qv_dev_detail **list = qv_get_dev_list(&n);
        for (unsigned i = 0; i < n && !stopping(ctx); ++i) {
            qv_dev_detail r = only_ip(list[i]->ip);
            if (list[i]->detail_flag == 0) {
                if (qv_update_dev_list(&r, QV_DEV_AGE_UNDETAILED) == 1) {
                    qv_dev_detail gone = only_ip(list[i]->ip);
                    qv_update_dev_list(&gone, QV_DEV_REMOVE);  // never announced: nobody to tell
                } else if (unicast(QV_DIS_CMD_DETAIL, list[i]->ip) != 0) {
                    QV_LOG_ERROR("client detail unicast error");
                }
                continue;
            }
            int aged = qv_update_dev_list(&r, QV_DEV_AGE);
            if (aged == 1) {
                qv_dev_detail gone = only_ip(list[i]->ip);
                if (qv_update_dev_list(&gone, QV_DEV_REMOVE) == 0 && ctx->dev_del_cb != nullptr) {
                    ctx->dev_del_cb(&gone);
                }
            } else if (aged == 0 && unicast(QV_DIS_CMD_BEAT, list[i]->ip) != 0) {
                QV_LOG_ERROR("client beat unicast error");
            }
        }
        qv_xfree(list);
        d.sleeper.sleep_ms(QV_DIS_ROUND_MS);
        counter = n == 0 ? 4 : counter + 1;
    }
    std::atomic_ref<int32_t>(ctx->client_bro_fd).store(-1);
    QV_SockClose(bro_fd);
    QV_LOG_DEBUG("client_heart_beat_task quit!");
}

void drain_wake(int wake_fd) {
    uint64_t n = 0;
    (void)!::read(wake_fd, &n, sizeof n);
}

// Binds the client port (every address, no reuse: a second program never shares it). The socket, or -1.
int bind_client_port() {
    return QV_UdpServerInit(AF_INET, QV_DIS_CLIENT_PORT, SOCK_DGRAM, 0);
}

// One more try at the held port (listener only): the socket once it is free, else -1.
int retry_port(ppc_router_task *ctx) {
    Discovery &d = dis();
    const int fd = bind_client_port();
    {
        std::lock_guard<std::mutex> l(d.port_mu);
        ++d.port_tries;
        if (fd > 0) d.port_held = false;
    }
    d.port_cv.notify_all();
    if (fd <= 0) return -1;
    std::atomic_ref<int32_t>(ctx->listen_fd).store(fd);
    QV_LOG_MSG("UDP %d is ours now: LAN discovery takes answers again", QV_DIS_CLIENT_PORT);
    return fd;
}

void listen_task(ppc_router_task *ctx, int fd, int wake_fd) {
    pthread_setname_np(pthread_self(), "qv-dis-listen");
    Discovery &d = dis();
    uint32_t pause_ms = QV_DIS_PORT_RETRY_FIRST_MS;
    while (!stopping(ctx)) {
        if (fd <= 0) {
            // The port is held: asleep until the pause ends, a search asks or the stop comes.
            pollfd w{wake_fd, POLLIN, 0};
            const int n = ::poll(&w, 1, static_cast<int>(pause_ms * qv_time_scale()));
            if (n < 0 && errno != EINTR) break;
            if (stopping(ctx)) break;
            if (n > 0) drain_wake(wake_fd);
            fd = retry_port(ctx);
            if (fd <= 0 && n == 0) pause_ms = std::min(pause_ms * 2, QV_DIS_PORT_RETRY_MAX_MS);
            continue;
        }
        // Asleep until a datagram comes or the stop wakes it (a 50 ms receive time-out woke it 20 times a
        // second to look at the stop flag).
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
        if (stopping(ctx)) break;
        if (waits[1].revents != 0) drain_wake(wake_fd);  // a search's ask, the port ours already
        if (waits[0].revents == 0) continue;
        char *buf = nullptr;
        sockaddr_in from{};
        const uint32_t timeout = 50;
        int rc = QV_UdpReceive(fd, &buf, &timeout, &from);
        if (rc > 4 && buf != nullptr) {
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            if (dis_on_datagram(ctx, buf, static_cast<size_t>(rc - 4), ip) != 0) {
                QV_LOG_DEBUG("dis_handle_client_json_req error");
            }
        }
        std::free(buf);
    }
    {
        std::lock_guard<std::mutex> l(d.port_mu);
        d.listener_up = false;
    }
    d.port_cv.notify_all();
    QV_LOG_DEBUG("dis_udp_listen_clients stop");
    std::atomic_ref<int32_t>(ctx->listen_fd).store(-1);
    if (fd > 0) QV_UdpClose(fd);
    QV_LOG_DEBUG("client_listen_task quit!");
}

}  // namespace

int dis_combine_client_req_json(int cmd, std::string *out) {
    if (out == nullptr) return QV_ERR_ARG;
    Json root(json_object_new_object());
    json_object *data = json_object_new_array();
    json_object *type = json_object_new_object();
    json_object *header = json_object_new_object();
    if (!root || data == nullptr || type == nullptr || header == nullptr) {
        json_object_put(data);
        json_object_put(type);
        json_object_put(header);
        return QV_ERR_FAILED;
    }
    json_object_object_add(type, "type", json_object_new_int(QV_DIS_TYPE));
    json_object_array_add(data, type);
    json_object_object_add(root.get(), "data", data);
    json_object_object_add(header, "cmd", json_object_new_int(cmd));
    json_object_object_add(header, "seq", json_object_new_int(0));
    json_object_object_add(header, "error", json_object_new_int(0));
    json_object_object_add(root.get(), "header", header);
    *out = json_object_to_json_string(root.get());
    return 0;
}

int dis_on_datagram(ppc_router_task *ctx, const char *text, size_t len, const char *from_ip) {
    if (ctx == nullptr || from_ip == nullptr || std::strlen(from_ip) >= sizeof(qv_dev_detail::ip))
        return QV_ERR_ARG;
    Json root = parse_exact(text, len);
    if (!root) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    json_object *header = member(root.get(), "header");
    if (header == nullptr || !json_object_is_type(header, json_type_object)) return QV_ERR_ARG;
    int32_t cmd = 0;
    char session[64] = {};
    if (!take_int(header, "cmd", &cmd, nullptr) || !take_text(header, "session", 63, session))
        return QV_ERR_FAILED;
    qv_dev_detail r = only_ip(from_ip);
    switch (cmd) {
        case QV_DIS_CMD_SEARCH:
            return qv_update_dev_list(&r, QV_DEV_ADD) < 0 ? QV_ERR_FAILED : 0;
        case QV_DIS_CMD_BEAT:
            return qv_update_dev_list(&r, QV_DEV_REFRESH) < 0 ? QV_ERR_FAILED : 0;
        case QV_DIS_CMD_DETAIL: {
            int taken = parse_detail(root.get(), &r);
            if (taken <= 0) return taken;  // another type is dropped without error
            if (qv_update_dev_list(&r, QV_DEV_FILL) < 0) return QV_ERR_FAILED;
            if (r.detail_flag != 1) return 0;  // unlisted, or its details are known already
            QV_LOG_DEBUG("detail ip = %s", r.ip);
            if (ctx->dev_add_cb != nullptr) ctx->dev_add_cb(&r);
            {
                Discovery &d = dis();
                std::lock_guard<std::mutex> l(d.port_mu);
                ++d.detailed;
            }
            dis().port_cv.notify_all();
            qv_dev_detail again = only_ip(from_ip);
            qv_update_dev_list(&again, QV_DEV_REFRESH);
            return 0;
        }
        default:
            return QV_ERR_FAILED;  // 1026 and anything unknown have no handler
    }
}

int qvadc_service_start(ppc_router_task *ctx) {
    if (ctx == nullptr) {
        QV_LOG_ERROR("context is NULL");
        return QV_ERR_ARG;
    }
    Discovery &d = dis();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.running) return QV_ERR_FAILED;
    stop_flag(ctx).store(0);
    ctx->dis_port = 13101;
    d.sleeper.reset();
    // The listener is bound before the first search goes out, so no early answer is lost. When another
    // program holds the port, discovery runs on without it: the searches go out, no answer is taken and the
    // LAN list stays empty, while the listener tries the port again on a growing timer and at each search
    // that asks for it, and takes the answers once it is free.
    int fd = bind_client_port();
    if (fd <= 0) {
        // A condition the program runs on, not an error: the device list says it where the user looks.
        QV_LOG_MSG(
            "UDP %d is not ours (held by another program?): no LAN discovery answers, the LAN list "
            "stays empty until it is free",
            QV_DIS_CLIENT_PORT);
        fd = -1;
    }
    std::atomic_ref<int32_t>(ctx->listen_fd).store(fd);
    d.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard<std::mutex> l(d.port_mu);  // a search may wake the listener from now on
        d.port_held = fd < 0;
        d.listener_up = true;
    }
    try {
        if (d.wake_fd < 0) throw std::runtime_error("no eventfd");
        d.listener = std::thread(listen_task, ctx, fd, d.wake_fd);
    } catch (...) {
        QV_LOG_ERROR("Create client listen failed!");
        if (fd > 0) QV_UdpClose(fd);
        ctx->listen_fd = -1;
        port_settled(d);
        close_wake(d);
        return QV_ERR_FAILED;
    }
    try {
        if (g_fail_next_start.exchange(false)) throw std::runtime_error("injected");
        d.heartbeat = std::thread(heartbeat_task, ctx);
    } catch (...) {
        QV_LOG_ERROR("Create heart beat failed!");
        stop_flag(ctx).store(1);
        wake_listener(d);
        if (d.listener.joinable()) d.listener.join();
        port_settled(d);
        close_wake(d);
        return QV_ERR_FAILED;
    }
    ctx->listen_thread = d.listener.native_handle();
    ctx->heartbeat_thread = d.heartbeat.native_handle();
    d.running = true;
    return 0;
}

void qvadc_service_stop(ppc_router_task *ctx) {
    if (ctx == nullptr) return;
    Discovery &d = dis();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.running) return;
    stop_flag(ctx).store(1);
    d.sleeper.wake();
    wake_listener(d);
    QV_LOG_DEBUG("PTHREAD_JOIN");
    if (d.listener.joinable()) d.listener.join();
    if (d.heartbeat.joinable()) d.heartbeat.join();
    port_settled(d);
    close_wake(d);
    d.running = false;
    QV_LOG_DEBUG("client_exit_list");
}

int qvadc_retake_port(uint32_t wait_ms) {
    Discovery &d = dis();
    std::unique_lock<std::mutex> l(d.port_mu);
    if (!d.port_held || !d.listener_up) return 0;
    // The wake descriptor lives while the listener is up: the stop closes it only after port_settled.
    const uint64_t tries = d.port_tries, detailed = d.detailed;
    wake_listener(d);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    d.port_cv.wait_until(l, until, [&] { return d.port_tries != tries || !d.listener_up; });
    if (d.port_held || !d.listener_up) return d.port_held ? 1 : 0;
    // Just taken: the next round's search brings the devices' answers; the first device's details end
    // the wait.
    d.port_cv.wait_until(l, until, [&] { return d.detailed != detailed || !d.listener_up; });
    return 0;
}

bool qvadc_port_held() {
    Discovery &d = dis();
    std::lock_guard<std::mutex> l(d.port_mu);
    return d.port_held;
}

void qvadc_fail_next_start_for_test() {
    g_fail_next_start.store(true);
}
