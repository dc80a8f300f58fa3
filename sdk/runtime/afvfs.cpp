/*
 * Wraps the cache database's request records in plain calls on keys, values and identifiers. Each
 * call checks its pointers, fills a record on the stack, passes it with the task to the matching
 * `_handle_` function and folds any nonzero result into QV_ERR_FAILED. A caller therefore cannot
 * tell a busy database from a broken statement here; the codes are visible only one level down.
 */
#include "runtime/afvfs.h"

#include <cstdlib>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "runtime/db_task.h"

int afvfs_query_cache_value(const char *key, char **out, db_task *task) {
    if (key == nullptr || out == nullptr || task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    cache_info req{const_cast<char *>(key), nullptr, 1};
    if (_handle_cache_table_query(&req, task) != 0) {
        // A query can copy one row and then fail on a later step, so the record may own text even
        // on failure. Freeing it here keeps `*out` untouched; a null value is harmless to free.
        std::free(req.value);
        return QV_ERR_FAILED;
    }
    *out = req.value;
    return 0;
}

int afvfs_insert_cache_value(const char *key, const char *value, db_task *task) {
    if (key == nullptr || value == nullptr || task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    cache_info req{const_cast<char *>(key), const_cast<char *>(value), 1};
    if (_handle_cache_table_insert(&req, task) != 0) {
        QV_LOG_ERROR("insert cache table error");
        return QV_ERR_FAILED;
    }
    return 0;
}

int afvfs_update_cache_info(const char *key, const char *value, db_task *task) {
    if (key == nullptr || value == nullptr || task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    cache_info req{const_cast<char *>(key), const_cast<char *>(value), 1};
    if (_handle_cache_table_update(&req, task) != 0) {
        QV_LOG_ERROR("update cache table error");
        return QV_ERR_FAILED;
    }
    return 0;
}

int afvfs_delete_cache_value(const char *key, db_task *task) {
    // Only the task is checked: a null key is a valid request that clears the whole table, so
    // callers must not pass a key they failed to build.
    if (task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    cache_info req{const_cast<char *>(key), nullptr, 1};
    if (_handle_cache_table_delete(&req, task) != 0) {
        QV_LOG_ERROR("delete cache table error");
        return QV_ERR_FAILED;
    }
    return 0;
}

int afvfs_query_identifier(char **out, db_task *task) {
    if (out == nullptr || task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    identify_info req{nullptr, 1};
    // An empty table counts as a failure here, unlike a missing cache key, so on success `*out` is
    // never null.
    if (_handle_identify_table_query(&req, task) != 0 || req.identifier == nullptr) {
        std::free(req.identifier);
        return QV_ERR_FAILED;
    }
    *out = req.identifier;
    return 0;
}

int afvfs_insert_identifier(const char *identifier, db_task *task) {
    if (identifier == nullptr || task == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    identify_info req{const_cast<char *>(identifier), 1};
    if (_handle_identify_table_insert(&req, task) != 0) {
        QV_LOG_ERROR("insert identify table error");
        return QV_ERR_FAILED;
    }
    return 0;
}
