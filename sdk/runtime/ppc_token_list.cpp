/*
 * Keeps a process-wide list of heap nodes that pair a session token with a work directory. Each
 * operation takes g_mu for its whole run and, apart from set-up and the state query, requires
 * g_init; lookups go through find. Nodes passed in become the list's property, while results going
 * out are copies, so no caller holds a pointer that a later update or removal would free.
 */
#include "runtime/ppc_token_list.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "base/qv_errors.h"
#include "base/qv_log.h"

namespace {

// The mutex outlives every initialisation, so the initialised state is read under it too: set-up and
// teardown are safe beside the other operations.
std::mutex g_mu;
bool g_init = false;
std::list<token_dnode *> g_nodes;  // append order

// Uses free, so both blocks must come from the malloc family; a null work_dir is fine.
void free_node(token_dnode *n) {
    std::free(n->work_dir);
    std::free(n);
}

// The caller must hold g_mu. With tokens 7, 9, 7 in the list, find(7) gives the first node, and
// the last one only after the first is deleted.
std::list<token_dnode *>::iterator find(int64_t token) {
    for (auto it = g_nodes.begin(); it != g_nodes.end(); ++it)
        if ((*it)->token == token) return it;
    return g_nodes.end();
}

}  // namespace

int init_ppc_token_list() {
    std::lock_guard lk(g_mu);
    if (!g_init) {
        g_nodes.clear();
        g_init = true;
    }
    return 0;
}

int is_ppc_token_list_init() {
    std::lock_guard lk(g_mu);
    return g_init ? 1 : 0;
}

int add_info_for_ppc_token_list(token_dnode *node) {
    if (node == nullptr) {
        QV_LOG_ERROR("p_token_info is null!!");
        return QV_ERR_ARG;
    }
    std::lock_guard lk(g_mu);
    if (!g_init) return QV_ERR_NOT_READY;
    g_nodes.push_back(node);
    return 0;
}

int del_info_from_ppc_token_list(int64_t token) {
    std::lock_guard lk(g_mu);
    if (!g_init) return QV_ERR_NOT_READY;
    auto it = find(token);
    if (it == g_nodes.end()) return QV_ERR_NOT_IN_LIST;
    // The iterator stays valid here: the list element holds just the pointer, and erase does not
    // look at the freed node.
    free_node(*it);
    g_nodes.erase(it);
    return 0;
}

int get_info_from_ppc_token_list(token_dnode **out, int64_t token) {
    if (out == nullptr) {
        QV_LOG_ERROR("p_token_info is null!!");
        return QV_ERR_ARG;
    }
    std::lock_guard lk(g_mu);
    if (!g_init) return QV_ERR_NOT_READY;
    auto it = find(token);
    if (it == g_nodes.end()) return QV_ERR_NOT_IN_LIST;
    auto *copy = static_cast<token_dnode *>(std::calloc(1, sizeof(token_dnode)));
    if (copy == nullptr) return QV_ERR_FAILED;
    copy->token = (*it)->token;
    copy->work_dir = (*it)->work_dir ? strdup((*it)->work_dir) : nullptr;
    // Tells a failed copy from a node that has no directory, which is a valid result. On failure
    // *out is left untouched.
    if ((*it)->work_dir && copy->work_dir == nullptr) {
        std::free(copy);
        return QV_ERR_FAILED;
    }
    *out = copy;
    return 0;
}

int update_work_dir_for_ppc_token_list(const char *dir, int64_t token) {
    if (dir == nullptr) return QV_ERR_ARG;
    std::lock_guard lk(g_mu);
    if (!g_init) return QV_ERR_NOT_READY;
    auto it = find(token);
    if (it == g_nodes.end()) return QV_ERR_NOT_IN_LIST;
    // Copied before the old text is freed, so running out of memory keeps the old directory.
    char *copy = strdup(dir);
    if (copy == nullptr) return QV_ERR_FAILED;
    std::free((*it)->work_dir);
    (*it)->work_dir = copy;
    QV_LOG_DEBUG("token_dnode->work_dir: %s", copy);
    return 0;
}

char *get_work_dir_from_ppc_token_list(int64_t token) {
    std::lock_guard lk(g_mu);
    if (!g_init) return nullptr;
    auto it = find(token);
    if (it == g_nodes.end() || (*it)->work_dir == nullptr) return nullptr;
    return strdup((*it)->work_dir);
}

int free_ppc_token_list() {
    std::lock_guard lk(g_mu);
    if (!g_init) {
        QV_LOG_ERROR("no need free");
        return QV_ERR_NOT_READY;
    }
    // The list holds raw pointers, so clearing it alone would leak the nodes.
    for (token_dnode *n : g_nodes) free_node(n);
    g_nodes.clear();
    g_init = false;
    return 0;
}
