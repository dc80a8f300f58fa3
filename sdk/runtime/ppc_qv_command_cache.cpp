#include "runtime/ppc_qv_command_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/device_user_process.h"
#include "codec/file_process.h"
#include "codec/reply_copy.h"
#include "command/task_process.h"
#include "link/sha1.h"
#include "runtime/cache_table.h"
#include "runtime/decoded_cache.h"

namespace {

std::atomic<qv_cache_peer_fn> g_provider{nullptr};

// How a session-scoped identifier's name part begins.
constexpr std::string_view kSessionPrefix = "session ";

// The lookup this thread made last: the processor stores a reply on the thread that looked it up, and
// only into the database state that the lookup saw.
struct LastLookup {
    bool valid = false;
    std::string key;
    int selector = 0;
    std::string identifier;
    uint64_t generation = 0;
};
thread_local LastLookup t_last;

// The identifier for the session, or "" when the cache may not be used for it.
std::string checked_identifier(int64_t token, int selector) {
    const qv_cache_peer_fn provider = g_provider.load();
    if (provider == nullptr) return {};
    qv_cache_peer peer;
    if (!provider(token, selector, &peer) || !peer.alive) return {};
    if (peer.sign.empty() || peer.sign.size() > kCacheIdentifierMax) return {};
    return qv_cache_identifier(token, peer);
}

int hook_query(const char *key, char **reply, int64_t token, int db) {
    return query_command_cache(key, reply, token, db);
}
int hook_insert(const char *key, const char *reply, int64_t token, int db) {
    return insert_command_cache(key, reply, token, db);
}
int hook_apply(const char *key, client_info *info, int64_t token, int db) {
    return apply_command_cache(key, info, token, db);
}
void hook_keep(const char *key, const client_info *info, int64_t token, int db) {
    keep_command_cache(key, info, token, db);
}

}  // namespace

void qv_command_cache_set_peer_ops(const qv_cache_peer_ops *ops) {
    g_provider.store(ops ? ops->peer_fn : nullptr);
}

namespace {

// A session's name in the cache files: a keyed hash of its token under a key drawn once per process, so
// that the files never hold the token (which still opens the device) and a name means nothing outside the
// process that made it.
std::string session_name(int64_t token) {
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        try {
            std::random_device rd;
            for (size_t i = 0; i < k.size(); i += sizeof(unsigned int)) {
                const unsigned int v = rd();
                std::memcpy(k.data() + i, &v, std::min(sizeof v, k.size() - i));
            }
        } catch (...) {
            // No system randomness: the clock still keeps the token itself out of the files.
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            std::memcpy(k.data(), &now, sizeof now);
            QV_LOG_ERROR("no random source for the cache's session names");
        }
        return k;
    }();
    unsigned char token_bytes[sizeof token];
    std::memcpy(token_bytes, &token, sizeof token);
    unsigned char mac[20];
    size_t len = sizeof mac;
    hmac_sha1(key.data(), key.size(), token_bytes, sizeof token_bytes, mac, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string name(kSessionPrefix);
    for (size_t i = 0; i < len; ++i) {
        name += kHex[mac[i] >> 4];
        name += kHex[mac[i] & 15];
    }
    return name;
}

}  // namespace

std::string qv_cache_identifier(int64_t token, const qv_cache_peer &peer) {
    const std::string device = peer.device.empty() ? session_name(token) : peer.device;
    // Length-prefixed, so no device name and sign can pass for another pair.
    return std::to_string(device.size()) + ":" + device + "|" + peer.sign;
}

bool qv_cache_identifier_names_session(const std::string &identifier) {
    const size_t colon = identifier.find(':');
    return colon != std::string::npos &&
           identifier.compare(colon + 1, kSessionPrefix.size(), kSessionPrefix) == 0;
}

bool qv_cmd_changes_device(int32_t cmd) {
    // The two command tables share no code (checked by the codec's tests), so a code names one row.
    return file_cmd_changes_device(cmd) || device_user_cmd_changes_device(cmd);
}

int init_command_cache(const char *dir) {
    if (dir == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    if (QVDataCacheInit(dir) != 0) {
        QV_LOG_ERROR("command cache unavailable in %s: listings go to the device", dir);
        return QV_ERR_FAILED;
    }
    // The rows of a session serve no later open: its name comes from this process's key, and a session
    // ends with the SDK anyway. Emptied now, they take the listings (and, in files written before names
    // were hashed, the session token itself) off the disk.
    for (const int sel : {CACHE_DB_USER, CACHE_DB_RECENT}) {
        if (qv_cache_identifier_names_session(QVDataCacheGetIdentifier(sel)) &&
            QVDataCacheReset("", sel) != 0)
            QV_LOG_ERROR("rows of an earlier session left in %s",
                         qv_cache_db_file(static_cast<qv_cache_db>(sel)));
    }
    static constexpr qv_command_cache_ops kOps{hook_query, hook_insert, hook_apply, hook_keep,
                                               forget_command_cache};
    qv_command_cache_set_ops(&kOps);
    return 0;
}

int destroy_command_cache(const char *dir) {
    if (dir == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    qv_command_cache_set_ops(nullptr);
    return QVDataCacheDestroy() == 0 ? 0 : QV_ERR_FAILED;
}

int query_command_cache(const char *key, char **out, int64_t token, int selector) {
    t_last.valid = false;
    if (key == nullptr || out == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    const int sel = selector != 0 ? CACHE_DB_RECENT : CACHE_DB_USER;
    const std::string identifier = checked_identifier(token, sel);
    if (identifier.empty()) return QV_ERR_FAILED;
    uint64_t generation = 0;
    char *text = nullptr;
    if (QVDataCacheQueryChecked(key, &text, sel, identifier, &generation) != 0) {
        std::free(text);
        return 0;  // busy or failed: a miss, and the reply is not stored
    }
    t_last = LastLookup{true, key, sel, identifier, generation};
    *out = text;
    return 0;
}

int insert_command_cache(const char *key, const char *value, int64_t token, int selector) {
    if (key == nullptr || value == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    const int sel = selector != 0 ? CACHE_DB_RECENT : CACHE_DB_USER;
    const std::string identifier = checked_identifier(token, sel);
    const bool looked_up = t_last.valid && t_last.key == key && t_last.selector == sel;
    if (identifier.empty() || !looked_up || t_last.identifier != identifier) return QV_ERR_FAILED;
    return QVDataCacheInsertChecked(key, value, sel, identifier, &t_last.generation);
}

int apply_command_cache(const char *key, client_info *info, int64_t token, int selector) {
    if (key == nullptr || info == nullptr) return QV_ERR_ARG;
    const int sel = selector != 0 ? CACHE_DB_RECENT : CACHE_DB_USER;
    const std::string identifier = checked_identifier(token, sel);
    if (identifier.empty()) return QV_ERR_FAILED;
    const auto copy = decoded_cache_find(sel, key, identifier, QVDataCacheGeneration(sel));
    if (copy == nullptr) return QV_ERR_FAILED;
    return qv_reply_copy_apply(*copy, info);
}

void keep_command_cache(const char *key, const client_info *info, int64_t token, int selector) {
    if (key == nullptr || info == nullptr) return;
    const int sel = selector != 0 ? CACHE_DB_RECENT : CACHE_DB_USER;
    if (!t_last.valid || t_last.key != key || t_last.selector != sel) return;
    // Only a reply of the database state the lookup saw is kept, as for its text.
    if (t_last.generation != QVDataCacheGeneration(sel) ||
        checked_identifier(token, sel) != t_last.identifier)
        return;
    decoded_cache_keep(sel, key, t_last.identifier, t_last.generation, qv_reply_copy_take(info));
}

void forget_command_cache(const char *key, int64_t token, int32_t cmd) {
    (void)token;
    if (key != nullptr) {
        QV_LOG_MSG("cached reply of cmd %d dropped", cmd);
        QVDataCacheDeleteValue(key, cmd == 151 || cmd == 161 ? CACHE_DB_RECENT : CACHE_DB_USER);
        return;
    }
    // The change is the device's; the rows of another device are only cached copies, and dropping
    // them costs one device round trip each.
    if (qv_cmd_changes_device(cmd)) QVDataCacheDropAll();
}

void db_tables_register() {
    cache_table_register();
    identify_table_register();
}
