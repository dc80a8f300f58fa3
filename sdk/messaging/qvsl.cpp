/*
 * Drives a sign-in by scanned URL from both ends. The showing side creates a QVSLRA, which also
 * starts messaging, asks the service over HTTP for an auth URL and id, and subscribes to a topic
 * made from that id; the scanner's user info and auth code then arrive as p2p messages and go to
 * the registered listeners. The scanning side checks the URL and sends one HTTP command per call.
 * Both share a single Module, whose mutex is held for short copies only, not during HTTP,
 * messaging calls or callbacks. qvsl_init must come first, as it supplies the app id and key.
 */
#include "messaging/qvsl.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "messaging/qvmsgs.h"
#include "qv_config.h"

namespace {

// Two steps are needed: # does not expand its argument, so QV_STR2(QV_MQTT_TLS_PORT) alone would
// give the macro's name. Going through QV_STR expands it to the port number first.
#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)

enum { QVSL_MQTT_CMD_AUTH = 1, QVSL_MQTT_CMD_USER_INFO = 2 };

// The state shared by the whole process, guarded by mu. The mutex is not recursive, so code
// holding it must not call a function here that locks it again, nor a listener that might.
struct Module {
    std::mutex mu;
    // Room for 64 characters and the terminator; copy_text cuts anything longer.
    char app_id[65] = {};
    char app_key[65] = {};
    int device_type = 0;
    std::string broker_uri = "ssl://" QV_MQTT_HOST ":" QV_STR(QV_MQTT_TLS_PORT);
    qvmsgs_context *msgs = nullptr;
    // True from the start of qvsl_QVSLRA_create until the context is released, which limits the
    // process to one request context at a time.
    bool ra_exists = false;
    // Listeners, and what the phone sent before its listener was set: handed over when the listener comes.
    qvsl_auth_listener auth_cb = nullptr;
    qvsl_user_info_listener user_cb = nullptr;
    // A flag apart from the text, because an empty auth_code passes the parser and still has to be
    // delivered.
    bool held_auth = false;
    std::string held_code;
    bool held_user = false;
    std::string held_nick, held_image;
};

Module &mod() {
    // Built on first use; C++ makes that initialisation safe when several threads arrive together.
    static Module m;
    return m;
}

// The result is terminated even when src is cut to cap - 1 characters, and a null src gives an
// empty string.
void copy_text(char *dst, size_t cap, const char *src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// The caller must hold m.mu. The listeners themselves stay registered.
void forget_held(Module &m) {
    m.held_auth = m.held_user = false;
    m.held_code.clear();
    m.held_nick.clear();
    m.held_image.clear();
}

// kind stays 0 when the message names neither known command.
struct P2pCommand {
    int kind = 0;
    std::string nick, image, code;
};

// Returns false for text that is not a JSON object or a known command lacking a required string.
// An object with neither command returns true with kind 0, which leaves the caller to report it.
bool parse_command(const char *services, P2pCommand *cmd) {
    json_object *root = json_tokener_parse(services);
    if (!root || !json_object_is_type(root, json_type_object)) {
        // Also reached with a null root, for which json_object_put does nothing.
        json_object_put(root);
        QV_LOG_ERROR("access NULL");
        return false;
    }
    // Fetches a required string member and cuts it to max bytes. Numbers, objects and null count
    // as missing.
    auto text = [](json_object *o, const char *key, size_t max, std::string *out) {
        json_object *v = nullptr;
        if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string)) return false;
        *out = std::string(json_object_get_string(v)).substr(0, max);
        return true;
    };
    bool ok = true;
    json_object *body = nullptr;
    // Tested first, so a message holding both members is handled as an auth command.
    if (json_object_object_get_ex(root, "qvmsg_sl_auth", &body)) {
        cmd->kind = QVSL_MQTT_CMD_AUTH;
        if (!text(body, "auth_code", 1024, &cmd->code)) {
            QV_LOG_ERROR("access auth code null");
            ok = false;
        }
    } else if (json_object_object_get_ex(root, "qvmsg_sl_user_info", &body)) {
        cmd->kind = QVSL_MQTT_CMD_USER_INFO;
        if (!text(body, "nick_name", 64, &cmd->nick)) {
            QV_LOG_ERROR("access nick name null");
            ok = false;
        } else if (!text(body, "user_image", 1024, &cmd->image)) {
            QV_LOG_ERROR("access user_image null");
            ok = false;
        }
    }
    // The strings in cmd are copies by now, so the tree can go.
    json_object_put(root);
    if (!ok) QV_LOG_ERROR("parser request error !!");
    return ok;
}

// Runs one scanning-side command on a record of its own.
int scanner_command(const char *url, int cmd, const qvsl_user_info *info, const char *auth_code,
                    int32_t *out = nullptr) {
    // check_url_device_type clears and fills 1025 bytes, so the buffer must not be smaller.
    char auth_url[1025] = {};
    if (check_url_device_type(url, auth_url) != 0) return QV_ERR_FAILED;
    // Zeroed memory leaves the fields a command does not use empty. A separate record also keeps
    // scanning commands away from the request stored in a QVSLRA.
    auto *d = static_cast<qvsl_http_data *>(calloc(1, sizeof(qvsl_http_data)));
    if (!d) return QVSL_ERR_LOCAL;
    d->cmd = cmd;
    {
        Module &m = mod();
        // The id and key are copied under one lock so that they belong together, and the lock is
        // gone before the HTTP call starts.
        std::lock_guard<std::mutex> lk(m.mu);
        copy_text(d->app_id, sizeof d->app_id, m.app_id);
        copy_text(d->app_key, sizeof d->app_key, m.app_key);
    }
    copy_text(d->auth_url, sizeof d->auth_url, auth_url);
    if (info) {
        copy_text(d->nick_name, sizeof d->nick_name, info->nick_name);
        copy_text(d->user_image, sizeof d->user_image, info->user_image);
    }
    if (auth_code) copy_text(d->auth_code, sizeof d->auth_code, auth_code);
    const int rc = qvsl_http_process(d);
    // The caller's array is written only on success; after an error it keeps its old contents.
    if (rc == 0 && out) {
        out[0] = d->platform_type;
        out[1] = d->os;
    }
    free(d);
    return rc;
}

}  // namespace

// Stores copies, so the caller's strings may go away afterwards. Calling it again affects later
// commands; one already under way works on the values it copied.
int qvsl_init(const char *app_id, const char *app_key, int device_type) {
    if (!app_id || !app_key) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    Module &m = mod();
    std::lock_guard<std::mutex> lk(m.mu);
    copy_text(m.app_id, sizeof m.app_id, app_id);
    copy_text(m.app_key, sizeof m.app_key, app_key);
    m.device_type = device_type;
    return 0;
}

// Takes effect at the next qvsl_mqtt_init; a running connection keeps its address. Null restores
// the built-in one.
void qvsl_mqtt_set_broker_uri(const char *uri) {
    Module &m = mod();
    std::lock_guard<std::mutex> lk(m.mu);
    m.broker_uri = uri ? uri : "ssl://" QV_MQTT_HOST ":" QV_STR(QV_MQTT_TLS_PORT);
}

// Copies the address and connects without the lock, so that a slow broker does not block the other
// functions. A broker that refuses the connection still yields a context, so 0 does not prove that
// messaging is connected.
int qvsl_mqtt_init(const char *cert_dir) {
    Module &m = mod();
    std::string uri;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        uri = m.broker_uri;
    }
    qvmsgs_context *ctx = qvmsgs_init(uri.c_str(), nullptr, 1, cert_dir);
    if (!ctx) return QV_ERR_FAILED;
    std::lock_guard<std::mutex> lk(m.mu);
    m.msgs = ctx;
    return 0;
}

// Takes the pointer out under the lock, so a second call finds null and does nothing. The destroy
// itself runs unlocked, because a message callback still in progress may need the mutex.
void qvsl_mqtt_destory() {
    QV_LOG_DEBUG("qvsl_mqtt_destory !!");
    Module &m = mod();
    qvmsgs_context *ctx;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        ctx = m.msgs;
        m.msgs = nullptr;
    }
    if (ctx) qvmsgs_destroy(ctx);
}

int qvsl_mqtt_subscribe_topic(const char *auth_id) {
    // The auth id comes from the service and becomes a topic segment.
    if (!qvmsgs_topic_segment_ok(auth_id)) {
        QV_LOG_ERROR("auth id is not a valid topic segment");
        return QV_ERR_FAILED;
    }
    Module &m = mod();
    qvmsgs_context *ctx;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        ctx = m.msgs;
    }
    // With this prefix the auth id is the topic's tail after the last "@", which is what replies
    // report as their fromId.
    const std::string topic = std::string("qvsl/p2p/consumerId@@@") + auth_id;
    // A missing messaging context and a refused subscription give the caller the same error.
    if (!ctx || qvmsgs_add_p2p_message_listener(ctx, topic.c_str(), p2p_msg_listener_cb) != 0) {
        QV_LOG_ERROR("add p2p listener fail, topic: %s", qvmsgs_topic_for_log(topic.c_str()).c_str());
        return QV_ERR_FAILED;
    }
    return 0;
}

// The p2p listener for the auth topic. A malloc'ed empty string means the command was taken and
// gives a reply without error; null makes the peer receive a failure reply. A command held back
// for a later listener counts as taken.
char *p2p_msg_listener_cb(const char *services) {
    if (!services) {
        QV_LOG_DEBUG("access null");
        return nullptr;
    }
    P2pCommand cmd;
    if (!parse_command(services, &cmd)) return nullptr;
    Module &m = mod();
    if (cmd.kind == QVSL_MQTT_CMD_AUTH) {
        QV_LOG_MSG("QVSL_MQTT_CMD_AUTH");
        qvsl_auth_listener cb;
        {
            // Looking up the listener and holding the code happen under one lock. Otherwise a
            // listener set between the two steps would find nothing held, and the code would wait
            // for a listener that had already come.
            std::lock_guard<std::mutex> lk(m.mu);
            cb = m.auth_cb;
            if (!cb) {  // kept until the listener is set, never dropped
                m.held_auth = true;
                // There is one slot, so a newer code replaces an older one that is still waiting.
                m.held_code = cmd.code;
            }
        }
        if (cb) {
            QV_LOG_MSG("callback qvsl auth listener");
            // Called after unlocking, so the listener may itself use functions that take the
            // mutex.
            cb(cmd.code.c_str());
        }
        return strdup("");
    }
    if (cmd.kind == QVSL_MQTT_CMD_USER_INFO) {
        QV_LOG_MSG("QVSL_MQTT_CMD_USER_INFO");
        qvsl_user_info_listener cb;
        {
            std::lock_guard<std::mutex> lk(m.mu);
            cb = m.user_cb;
            if (!cb) {
                // The same hand-over as for the auth code, with name and image kept as a pair.
                m.held_user = true;
                m.held_nick = cmd.nick;
                m.held_image = cmd.image;
            }
        }
        if (cb) {
            QV_LOG_MSG("callback qvsl user info listener");
            cb(cmd.nick.c_str(), cmd.image.c_str());
        }
        return strdup("");
    }
    // Reached with kind 0, when the object held neither command.
    QV_LOG_ERROR("unknow cmd: %d", cmd.kind);
    QV_LOG_ERROR("process handle error !!");
    return nullptr;
}

int qvsl_QVSLRA_create(QVSLRA **context, int platform_type, int os, const char *cert_dir) {
    if (!context || !cert_dir) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    Module &m = mod();
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (m.ra_exists) {
            QV_LOG_ERROR("a request context exists already");
            return QV_ERR_FAILED;
        }
        // Claimed before the slow work below, so a second call made during the connect is refused
        // rather than starting another context.
        m.ra_exists = true;
    }
    auto *ra = static_cast<QVSLRA *>(calloc(1, sizeof(QVSLRA)));
    // If calloc fails, messaging is not started at all. Either failure gives the claim back, so a
    // later call can succeed, and *context is left untouched.
    if (!ra || qvsl_mqtt_init(cert_dir) != 0) {
        QV_LOG_ERROR(ra ? "qvsl_mqtt_init error" : "calloc error");
        free(ra);
        std::lock_guard<std::mutex> lk(m.mu);
        m.ra_exists = false;
        return QV_ERR_FAILED;
    }
    ra->platform_type = platform_type;
    ra->os = os;
    *context = ra;
    return 0;
}

void qvsl_QVSLRA_release(QVSLRA *context) {
    QV_LOG_DEBUG("release QVSLRA");
    // Must come before the lock, as qvsl_mqtt_destory takes the same mutex. It also ends messaging
    // before the listeners are cleared.
    qvsl_mqtt_destory();
    Module &m = mod();
    std::lock_guard<std::mutex> lk(m.mu);
    forget_held(m);
    // The listeners belong to the session that ends here; the next one sets its own.
    m.auth_cb = nullptr;
    m.user_cb = nullptr;
    // With a null context messaging and listeners are still cleared, but the claim on the single
    // context stays.
    if (context) {
        free(context);
        m.ra_exists = false;
    }
}

// handle is only tested for null; what counts is that messaging exists. If the code "abc" came
// early, this call swaps it out, clears the flag and passes "abc" to the new listener once, on the
// caller's thread and before returning.
int qvsl_set_auth_listener(const void *handle, qvsl_auth_listener listener) {
    if (!handle || !listener) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    Module &m = mod();
    std::string code;
    bool held;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (!m.msgs) {
            QV_LOG_ERROR("msgs no init");
            return QV_ERR_NOT_READY;
        }
        // Set in the same locked section that empties the slot, so a code arriving meanwhile is
        // either found here or goes straight to the listener.
        m.auth_cb = listener;
        held = m.held_auth;
        code.swap(m.held_code);
        m.held_auth = false;
    }
    // Runs unlocked, since the listener may call back into these functions.
    if (held) listener(code.c_str());
    return 0;
}

// Works like qvsl_set_auth_listener for the nick name and image, which are taken together so that
// they come from the same message.
int qvsl_set_user_info_listener(const void *handle, qvsl_user_info_listener listener) {
    if (!handle || !listener) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    Module &m = mod();
    std::string nick, image;
    bool held;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (!m.msgs) {
            QV_LOG_ERROR("msgs no init");
            return QV_ERR_NOT_READY;
        }
        m.user_cb = listener;
        held = m.held_user;
        nick.swap(m.held_nick);
        image.swap(m.held_image);
        m.held_user = false;
    }
    if (held) listener(nick.c_str(), image.c_str());
    return 0;
}

// auth_url_out must hold 1025 bytes and auth_id_out, if given, 65. The HTTP call blocks the
// caller, and the subscription needs the auth id it brings back, so the order is fixed.
int qvsl_request_auth_start(QVSLRA *ra, char *auth_url_out, char *auth_id_out, uint32_t *expiry_out) {
    if (!ra || !auth_url_out) {
        QV_LOG_ERROR("access NULL");
        return QV_ERR_ARG;
    }
    qvsl_http_data &d = ra->request;
    qvsl_http_reset(&d);
    d.cmd = QVSL_CMD_GET_AUTH_URL;
    {
        Module &m = mod();
        std::lock_guard<std::mutex> lk(m.mu);
        copy_text(d.app_id, sizeof d.app_id, m.app_id);
        copy_text(d.app_key, sizeof d.app_key, m.app_key);
        // Drops what an earlier request left waiting, so that a listener set now does not receive
        // an old code.
        forget_held(m);
    }
    d.platform_type = ra->platform_type;
    d.os = ra->os;
    const int rc = qvsl_http_process(&d);
    if (rc != 0) return rc;
    // A stop may arrive while the HTTP call runs. The result is then discarded: no output is
    // written and no topic subscribed.
    if (qvsl_http_stopped(&d)) return QVSL_ERR_LOCAL;
    copy_text(auth_url_out, 1025, d.auth_url);
    if (auth_id_out) copy_text(auth_id_out, 65, d.auth_id);
    if (expiry_out) *expiry_out = static_cast<uint32_t>(d.exprect);
    // The outputs are already filled at this point, so an error from here does not mean they are
    // unchanged.
    if (qvsl_mqtt_subscribe_topic(d.auth_id) != 0) {
        QV_LOG_ERROR("subcribe topic error");
        return QV_ERR_FAILED;
    }
    return 0;
}

// Only marks the request as stopped; it neither waits for the running call nor frees anything.
void qvsl_request_auth_stop(QVSLRA *ra) {
    if (!ra) return;
    qvsl_http_set_stop(&ra->request);
    QV_LOG_DEBUG("stop success");
}

// Copies the URL without its device type into out, which must hold 1025 bytes. A URL without
// "deviceType=" passes unchanged; a mismatch or an overlong URL leaves out untouched.
int check_url_device_type(const char *url, char *out) {
    if (!url || !out) return QV_ERR_ARG;
    const std::string u = url;
    int device_type;
    {
        Module &m = mod();
        std::lock_guard<std::mutex> lk(m.mu);
        device_type = m.device_type;
    }
    const size_t p = u.find("deviceType=");
    std::string auth = u;
    if (p != std::string::npos) {
        // The whole number must match: deviceType=31 is not device type 3.
        const size_t v = p + 11;
        // Ends up past the last digit. With device type 3, "deviceType=31" gives "31" and is
        // refused, and so is "deviceType=" with no digits. The comparison is of text, so "03" does
        // not match either.
        size_t e = v;
        while (e < u.size() && u[e] >= '0' && u[e] <= '9') ++e;
        if (e == v || u.substr(v, e - v) != std::to_string(device_type)) {
            QV_LOG_ERROR("device type does not match");
            return QV_ERR_FAILED;
        }
        // Cuts from "deviceType=" to the end, including parameters after it; the separator before
        // it stays. "x?id=7&deviceType=3" becomes "x?id=7&".
        auth = u.substr(0, p);
        QV_LOG_DEBUG("device type match");
    } else {
        QV_LOG_DEBUG("no device type");
    }
    if (auth.size() > 1024) return QV_ERR_FAILED;
    // Zeroing all 1025 bytes supplies the terminator, since at most 1024 are copied over them.
    std::memset(out, 0, 1025);
    std::memcpy(out, auth.data(), auth.size());
    return 0;
}

// On success out[0] is the platform type and out[1] the os of the requesting side's record.
int qvsl_get_request_info(const char *url, int32_t out[2]) {
    if (!url || !out) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    return scanner_command(url, QVSL_CMD_GET_AUTH_INFO, nullptr, nullptr, out);
}

// Null members inside user_info are allowed and sent as empty strings; only the pointer itself is
// required.
int qvsl_send_user_info(const char *url, const qvsl_user_info *user_info) {
    if (!url || !user_info) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    return scanner_command(url, QVSL_CMD_SEND_USER_INFO, user_info, nullptr);
}

int qvsl_send_auth_code(const char *url, const char *auth_code) {
    if (!url || !auth_code) {
        QV_LOG_ERROR("access null");
        return QV_ERR_ARG;
    }
    return scanner_command(url, QVSL_CMD_SEND_AUTH_CODE, nullptr, auth_code);
}
