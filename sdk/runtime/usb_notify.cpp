/*
 * Turns a device's JSON backup status into a qv_usb_status and collects the newest one per owner
 * and device until check_usbnotify_list passes them all to a callback. Parsing uses no shared
 * state; the list, its flag and the pending count are guarded by g_mutex. init_usbnotify_list must
 * come first, since updates before it are dropped with result 0. An entry still running stays
 * listed and is reported at each check, while a finished or failed one is reported and removed.
 */
#include "runtime/usb_notify.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "base/qv_errors.h"
#include "base/qv_log.h"

namespace {

struct Entry {
    int64_t owner;
    time_t stamp;
    qv_usb_status st;
};

std::mutex g_mutex;
bool g_init = false;
// Counts updates since the last check, not entries: three updates of one device give 3.
int g_pending = 0;
std::list<Entry> g_list;

// The result is borrowed from the object and must not be released. A JSON null also comes back as
// a null pointer, so it counts as absent.
json_object *member(json_object *o, const char *k) {
    json_object *v = nullptr;
    json_object_object_get_ex(o, k, &v);
    return v;
}

// An integer member; false when absent or not an integer.
bool get_int(json_object *o, const char *k, int64_t *out) {
    json_object *v = member(o, k);
    if (v == nullptr || !json_object_is_type(v, json_type_int)) return false;
    *out = json_object_get_int64(v);
    return true;
}

bool get_i32(json_object *o, const char *k, int32_t *out) {
    int64_t x = 0;
    // The range is checked before narrowing: 2147483648 is refused and does not turn negative.
    if (!get_int(o, k, &x) || x < INT32_MIN || x > INT32_MAX) return false;
    *out = static_cast<int32_t>(x);
    return true;
}

// Only arrays of exactly 64 characters are accepted, so the size is known here. Longer text is cut
// to 63 characters, not refused.
bool get_text(json_object *o, const char *k, char (&dst)[64]) {
    json_object *v = member(o, k);
    if (v == nullptr || !json_object_is_type(v, json_type_string)) return false;
    std::snprintf(dst, sizeof dst, "%s", json_object_get_string(v));
    return true;
}

// Dropping the root's reference releases the members with it, so everything needed is copied into
// the result before returning.
struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};

}  // namespace

// The result is cleared first and filled step by step, so after a failure it may be partly filled
// and is only to be used when 0 is returned. The order matters: the fallbacks at the end need the
// name and counts read before them.
int get_usbstatus_by_jsonstring(const char *text, qv_usb_status *s) {
    if (text == nullptr || s == nullptr) return QV_ERR_ARG;
    *s = qv_usb_status{};
    std::unique_ptr<json_object, JsonPut> root(json_tokener_parse(text));
    json_object *o = root.get();
    if (o == nullptr || !json_object_is_type(o, json_type_object)) {
        QV_LOG_ERROR("json is null");
        return QV_ERR_FAILED;
    }
    if (!get_i32(o, "status", &s->status)) {
        QV_LOG_ERROR("json get status failed...");
        return QV_ERR_FAILED;
    }
    if (!get_text(o, "device_name", s->device_name) || !get_i32(o, "count_all", &s->count_all) ||
        !get_int(o, "bytes_all", &s->bytes_all) || !get_i32(o, "count_already", &s->count_already) ||
        !get_int(o, "bytes_already", &s->bytes_already)) {
        QV_LOG_ERROR("json get failed...");
        return QV_ERR_FAILED;
    }
    // The presence of "tm_start" marks the longer form, and the other scan fields are then
    // required. Only "speed" may be missing.
    if (member(o, "tm_start") != nullptr) {
        s->version = 1;
        int32_t scan_over = 0;
        if (!get_int(o, "tm_start", &s->tm_start) || !get_i32(o, "count_seek", &s->count_seek) ||
            !get_int(o, "bytes_seek", &s->bytes_seek) || !get_i32(o, "is_scan_over", &scan_over) ||
            !get_int(o, "tm_now", &s->tm_now)) {
            QV_LOG_ERROR("json get failed...");
            return QV_ERR_FAILED;
        }
        if (member(o, "speed") != nullptr && !get_int(o, "speed", &s->speed)) return QV_ERR_FAILED;
        s->is_scan_over = scan_over != 0 ? 1 : 0;
        // Totals are the known part plus the part found by the scan: count_all 10 and count_seek 5
        // give 15. A sum that does not fit its field fails the whole message.
        if (__builtin_add_overflow(s->count_all, s->count_seek, &s->scan_cnt_dev) ||
            __builtin_add_overflow(s->bytes_all, s->bytes_seek, &s->scan_bytes_dev)) {
            QV_LOG_ERROR("usb status sums out of range");
            return QV_ERR_FAILED;
        }
        // The remaining time is worked out only once the scan is over. With 1000 bytes in all, 400
        // done and speed 200 it is 3. A speed of zero or below is raised to 1, which also prevents
        // a division by zero.
        if (scan_over != 0) {
            if (s->speed <= 0) s->speed = 1;
            int64_t left = 0;
            if (__builtin_sub_overflow(s->bytes_all, s->bytes_already, &left)) return QV_ERR_FAILED;
            s->remain_time = left / s->speed;
        }
    }
    if (member(o, "device_uuid") != nullptr) {
        if (!get_text(o, "device_uuid", s->device_uuid)) return QV_ERR_FAILED;
    } else {
        // Without an id the name identifies the device, so two devices of one owner with the same
        // name share an entry. Both arrays have 64 characters and the terminator is copied along.
        std::memcpy(s->device_uuid, s->device_name, sizeof s->device_uuid);
    }
    if (member(o, "backup_state") != nullptr) {
        if (!get_i32(o, "backup_state", &s->backup_state)) return QV_ERR_FAILED;
    } else {
        // Without a given state, 2 means that all files are done, as with 7 of 7, and also 0 of 0.
        s->backup_state = s->count_already == s->count_all ? 2 : 1;
    }
    // Comes last so that an error overrides even a state given in the message; the entry then
    // counts as finished and leaves the list at the next check.
    if (s->status != 0) {
        QV_LOG_MSG("status = %d", s->status);
        s->backup_state = 2;
    }
    return 0;
}

int init_usbnotify_list() {
    std::lock_guard<std::mutex> l(g_mutex);
    // A repeated call keeps the entries and the pending count.
    if (!g_init) {
        g_list.clear();
        g_pending = 0;
        g_init = true;
    }
    return 0;
}

int is_usbnotify_list_init() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_init ? 1 : 0;
}

int get_usbnotify_count() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_pending;
}

// An entry is found by owner and device id together, so the same device under two owners has two
// entries.
int update_add_usbnotify_list(const qv_usb_status *s, int64_t owner) {
    if (s == nullptr) return QV_ERR_ARG;
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_init) return 0;
    for (Entry &e : g_list) {
        if (e.owner != owner ||
            std::strncmp(e.st.device_uuid, s->device_uuid, sizeof e.st.device_uuid) != 0) {
            continue;
        }
        // The state never goes back: 1 may be followed by 1 or 2, but a stored 2 stays unchanged
        // until it has been reported, so a late progress message cannot hide the end. The update
        // still counts as pending.
        if (e.st.backup_state != 2 && s->backup_state >= e.st.backup_state) {
            e.st = *s;
            e.stamp = std::time(nullptr);
        }
        ++g_pending;
        return 0;
    }
    // Only a new device is refused here; known ones were updated above even when the list is full.
    // The limit is shared by all owners.
    if (g_list.size() >= QV_USB_NOTIFY_MAX) {
        std::fprintf(stderr, "[error] [%s-%d]: usb notify list full\r\n", __func__, __LINE__);
        return QV_ERR_FAILED;
    }
    g_list.push_back(Entry{owner, std::time(nullptr), *s});
    ++g_pending;
    return 0;
}

// The statuses are copied under the lock and the callback runs after it is released, so the
// callback may call this module without deadlock. Its array lives only until it returns. With a
// null callback finished entries are removed all the same.
int check_usbnotify_list(ppc_usb_status_cb cb) {
    std::vector<qv_usb_status> report;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        if (!g_init) return 0;
        report.reserve(g_list.size());  // sized to the list, never a fixed handful
        for (auto it = g_list.begin(); it != g_list.end();) {
            report.push_back(it->st);
            if (it->st.backup_state == 2 || it->st.status != 0) {
                it = g_list.erase(it);
            } else {
                ++it;
            }
        }
        g_pending = 0;
    }
    if (cb != nullptr && !report.empty()) cb(report.data(), static_cast<int>(report.size()));
    return 0;
}

int remove_usbnotify_owner(int64_t owner) {
    std::lock_guard<std::mutex> l(g_mutex);
    // No check of the initialised flag is needed, because the list is empty whenever the flag is
    // unset.
    g_list.remove_if([owner](const Entry &e) { return e.owner == owner; });
    return 0;
}

int uninit_usbnotify_list() {
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_init) {
        std::fprintf(stderr, "[error] [%s-%d]: no need free\r\n", __func__, __LINE__);
        return QV_ERR_NOT_READY;
    }
    for (const Entry &e : g_list) {
        std::fprintf(stderr, "devuuid = [ %s - %s - (status = %d) ] is destory\r\n", e.st.device_name,
                     e.st.device_uuid, e.st.status);
    }
    g_list.clear();
    g_pending = 0;
    g_init = false;
    return 0;
}
