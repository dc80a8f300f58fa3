/*
 * Keeps a process-wide list that maps a caller's key to a session token and the users fetched for
 * it. AddLinkNode puts entries at the head and searches start there, so among equal keys the
 * newest one wins. g_mu guards the list and its initialised flag, and FindTokenByValue hands out
 * copies so that nothing inside the list is used after unlocking. Error messages are written to a
 * console device whose path has a mutex of its own.
 */
#include "runtime/token_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/ppc_qv_client.h"

namespace {

// Copying an Entry copies only the pointer to the users, and nothing frees them on destruction.
// Just one copy may own them, and free_entry must run before an entry is erased.
struct Entry {
    std::string str;
    int64_t token = 0;
    user_list_item **users = nullptr;  // owned
    uintptr_t value = 0;
};

// The mutex outlives every initialisation, so set-up and teardown are safe beside the other operations.
std::mutex g_mu;
bool g_init = false;
std::list<Entry> g_entries;  // newest first

// Separate from g_mu because messages are also written while g_mu is held. The order is g_mu
// first, then this one; no code here takes them the other way round.
std::mutex g_console_mu;
std::string g_console = "/dev/console";

// One message on the console device, opened for it alone; dropped when the device cannot be opened.
void console(const char *prefix, const char *func, int line, const char *fmt, ...) {
    // The path is copied so that the lock is not held while the device is opened and written.
    std::string path;
    {
        std::lock_guard lk(g_console_mu);
        path = g_console;
    }
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "[%s][%s][-%d] ", prefix, func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputs("\r\n", f);
    std::fclose(f);
}

// A macro, so that __func__ and __LINE__ are those of the place reporting the error.
#define TK_ERROR(...) console("TK_ERROR", __func__, __LINE__, __VA_ARGS__)

// A deep copy of the null-terminated array: two users need three slots. Null means either no users
// or no memory, and the caller cannot tell which.
user_list_item **copy_users(user_list_item **users) {
    if (users == nullptr) return nullptr;
    size_t n = 0;
    while (users[n] != nullptr) ++n;
    // The zeroed slots keep the array terminated at every moment, so a half-filled copy can be
    // freed when a later allocation fails.
    auto **out = static_cast<user_list_item **>(std::calloc(n + 1, sizeof(user_list_item *)));
    if (out == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<user_list_item *>(std::malloc(sizeof(user_list_item)));
        if (out[i] == nullptr) {
            ppc_free_user_list(out);
            return nullptr;
        }
        *out[i] = *users[i];
    }
    return out;
}

void free_entry(Entry &e) {
    ppc_free_user_list(e.users);
    e.users = nullptr;
}

}  // namespace

void token_list_set_console(const char *path) {
    std::lock_guard lk(g_console_mu);
    g_console = path ? path : "/dev/console";
}

int InitLinklist() {
    std::lock_guard lk(g_mu);
    if (!g_init) {
        g_entries.clear();
        g_init = true;
    }
    return 0;
}

void DeinitLinklist() {
    std::lock_guard lk(g_mu);
    if (!g_init) return;
    // Clearing the list would not release the users, so they are freed first.
    for (Entry &e : g_entries) free_entry(e);
    g_entries.clear();
    g_init = false;
}

int CheckLinklist() {
    std::lock_guard lk(g_mu);
    return g_init ? 0 : QV_ERR_NOT_READY;
}

int AddLinkNode(const LinkNode *record) {
    // This check takes and releases the lock, so it only spares a needless question to the device.
    // The state can change afterwards and is checked again under the lock below.
    if (CheckLinklist() != 0) {
        TK_ERROR("init linklist failed");
        return QV_ERR_NOT_READY;
    }
    if (record == nullptr) {
        TK_ERROR("data is NULL");
        return QV_ERR_ARG;
    }
    Entry e;
    // At most 127 characters are taken, and the read stays inside the array even if the caller
    // left out the terminator.
    e.str.assign(record->str, strnlen(record->str, sizeof record->str - 1));
    e.token = record->token;
    e.value = record->value;
    // The device is asked before the lock is taken: a slow device must not stall every lookup.
    e.users = QV_FileGetUserList(record->token);
    std::lock_guard lk(g_mu);
    if (!g_init) {  // torn down meanwhile
        free_entry(e);
        TK_ERROR("init linklist failed");
        return QV_ERR_NOT_READY;
    }
    // The list's copy takes over the users; the local entry goes away without freeing them. An
    // equal key is not replaced, only hidden behind this entry.
    g_entries.push_front(e);
    return 0;
}

// Only the first match goes. If the key was added twice, the older entry is found again from now
// on.
int DeleteNodeByValue(uintptr_t value) {
    std::lock_guard lk(g_mu);
    if (!g_init) return QV_ERR_NOT_READY;
    if (g_entries.empty()) return QV_ERR_NOT_IN_LIST;
    for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
        if (it->value != value) continue;
        QV_LOG_DEBUG("free node by value = %p", reinterpret_cast<void *>(value));
        free_entry(*it);
        g_entries.erase(it);
        return 0;
    }
    return QV_ERR_FAILED;
}

void DeleteHeadNode() {
    std::lock_guard lk(g_mu);
    if (!g_init || g_entries.empty()) return;
    free_entry(g_entries.front());
    g_entries.pop_front();
}

user_list_item **FindTokenByValue(uintptr_t value, int64_t *token) {
    int64_t found = 0;
    user_list_item **users = nullptr;
    {
        std::lock_guard lk(g_mu);
        if (!g_init) {
            QV_LOG_DEBUG("[0] registry not initialised: no token");
        } else if (g_entries.empty()) {
            QV_LOG_DEBUG("[1] registry empty: no token");
        } else {
            auto it = g_entries.begin();
            while (it != g_entries.end() && it->value != value) ++it;
            if (it == g_entries.end()) {
                QV_LOG_DEBUG("[2] key not found: no token");
            } else {
                found = it->token;
                // Copied under the lock, because another thread could delete the entry and free
                // its users right after the unlock.
                users = copy_users(it->users);
            }
        }
    }
    if (token != nullptr) *token = found;
    return users;
}

void ShowLinklist() {
    // The lock is held for the whole walk, including the console writes, so a slow console delays
    // the other operations.
    std::lock_guard lk(g_mu);
    if (!g_init) {
        TK_ERROR("init linklist failed");
        return;
    }
    for (const Entry &e : g_entries)
        console("TOKEN_LIST", __func__, __LINE__, "value = %p, str = %s", reinterpret_cast<void *>(e.value),
                e.str.c_str());
}

int deinint_lock() {
    return 0;
}
