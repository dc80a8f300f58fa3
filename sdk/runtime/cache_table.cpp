/*
 * Carries out the reads and writes of the two cache tables on an open SQLite connection. Each
 * operation checks its request, accepts only cmd 1 and, apart from the identifier delete, hands a
 * fixed statement with its texts to `run`, which prepares, binds, steps and finalizes it. The
 * register functions fill two global tables of function pointers so that a caller can reach the
 * operations through an untyped request. No transaction is opened here, so undoing a write that
 * fails halfway is up to the caller.
 */
#include "runtime/cache_table.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "base/qv_errors.h"
#include "base/qv_log.h"

// All entries are null until the matching register function has run, so registration must come
// before any call through these tables.
table_ops cache_table_ops{};
table_ops identify_table_ops{};

namespace {

// Prepares `sql`, binds `args` in order, steps to the end. With `out`, the first column of each row is
// copied there (the last row wins). 0, or SQLite's code (5 when the database is busy, at once).
int run(sqlite3 *db, const char *sql, std::initializer_list<const char *> args, char **out = nullptr) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        QV_LOG_ERROR("sqlite3 error:%s,sql=%s", sqlite3_errmsg(db), sql);
        return rc;
    }
    int i = 1;
    for (const char *a : args) {
        // Parameters are numbered from 1. SQLITE_STATIC tells SQLite not to copy the text, so each
        // argument must stay alive and unchanged until the statement is finalized; the request's
        // strings outlive this call. Binding the text also means a quote in a key needs no
        // escaping.
        rc = sqlite3_bind_text(st, i++, a, -1, SQLITE_STATIC);
        if (rc != SQLITE_OK) break;
    }
    // A failed bind leaves rc nonzero and skips the stepping altogether. While reading, rc is set
    // back to SQLITE_OK after each row to allow the next step; SQLITE_DONE or an error ends the
    // loop.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (out == nullptr) continue;
        const unsigned char *text = sqlite3_column_text(st, 0);
        // A NULL column is passed over and keeps the copy from an earlier row, if there was one.
        if (text == nullptr) {
            rc = SQLITE_OK;
            continue;
        }
        // Asked for after sqlite3_column_text, so the count is that of the UTF-8 text just
        // returned, without its terminator. The extra byte allocated below holds the terminator.
        const int n = sqlite3_column_bytes(st, 0);
        char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
        if (copy == nullptr) {
            QV_LOG_ERROR("calloc failed!");
        } else {
            std::memcpy(copy, text, static_cast<size_t>(n));
            copy[n] = '\0';
            // Drops the copy of the previous row, so that several rows leak nothing. This also
            // means `*out` must be null or a malloc'd pointer on entry; a string literal there
            // would be passed to free.
            std::free(*out);
            *out = copy;
        }
        rc = SQLITE_OK;
    }
    // SQLITE_DONE is the normal end of a statement, with or without rows, and callers expect 0 for
    // it.
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc != SQLITE_OK) QV_LOG_ERROR("sqlite3 statement error, errcode=%d, sql: %s", rc, sql);
    sqlite3_finalize(st);
    return rc;
}

}  // namespace

int identify_table_insert(sqlite3 *db, identify_info *req) {
    if (db == nullptr || req == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (req->cmd != 1) {
        QV_LOG_ERROR("identify table insert error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    if (req->identifier == nullptr) return QV_ERR_ARG;
    // REPLACE removes only a row that conflicts with the new one. A different sign is therefore
    // added beside the old one, and a later query returns whichever row it reads last.
    const int rc = run(db, "REPLACE INTO identify_table(IDENTIFIER) VALUES(?)", {req->identifier});
    if (rc != 0) QV_LOG_ERROR("identify table insert error");
    return rc;
}

int identify_table_update(sqlite3 *db, identify_info *req) {
    if (db == nullptr || req == nullptr) return QV_ERR_ARG;
    if (req->cmd != 1) {
        QV_LOG_ERROR("identify table update error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    if (req->identifier == nullptr) return QV_ERR_ARG;
    // There is no WHERE, so the sign goes into each row. On an empty table this changes nothing
    // and still returns 0; with two different signs stored, the second row would collide with the
    // first and the update fails with a constraint error.
    const int rc = run(db, "UPDATE identify_table SET IDENTIFIER=?", {req->identifier});
    if (rc != 0) QV_LOG_ERROR("identify table update error");
    return rc;
}

int identify_table_query(sqlite3 *db, identify_info *req) {
    if (db == nullptr || req == nullptr) return QV_ERR_ARG;
    if (req->cmd != 1) {
        QV_LOG_ERROR("identify table query error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    // `identifier` must be null on entry: with no row, `run` leaves it alone, and an old pointer
    // would be taken for a stored sign. SQLite's own code is reduced to QV_ERR_FAILED here, which
    // keeps it apart from kIdentifyEmpty.
    if (run(db, "SELECT IDENTIFIER FROM identify_table", {}, &req->identifier) != 0) return QV_ERR_FAILED;
    return req->identifier != nullptr ? 0 : kIdentifyEmpty;
}

int identify_table_delete(sqlite3 *db, identify_info *req) {
    return db != nullptr && req != nullptr ? 0 : QV_ERR_ARG;
}

int cache_table_insert(sqlite3 *db, cache_info *req) {
    if (db == nullptr || req == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (req->cmd != 1) {
        QV_LOG_ERROR("cache table insert error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    if (req->key == nullptr || req->value == nullptr) {
        QV_LOG_ERROR("cache table insert error, key or value is null");
        return QV_ERR_ARG;
    }
    const int rc = run(db, "REPLACE INTO cache_table(KEY, VALUE) VALUES(?,?)", {req->key, req->value});
    if (rc != 0) QV_LOG_ERROR("cache insert error");
    return rc;
}

int cache_table_update(sqlite3 *db, cache_info *req) {
    if (db == nullptr || req == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (req->cmd != 1) {
        QV_LOG_ERROR("cache table update error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    if (req->key == nullptr || req->value == nullptr) {
        QV_LOG_ERROR("cache table update error, key or value is null");
        return QV_ERR_ARG;
    }
    // The value comes before the key because the arguments follow the order of the question marks,
    // the reverse of the insert. Both are texts, so SQLite would not notice a swap.
    const int rc = run(db, "UPDATE cache_table SET VALUE=? WHERE KEY=?", {req->value, req->key});
    if (rc != 0) QV_LOG_ERROR("cache update error");
    return rc;
}

int cache_table_query(sqlite3 *db, cache_info *req) {
    if (db == nullptr || req == nullptr) {
        QV_LOG_ERROR("para is error.");
        return QV_ERR_ARG;
    }
    if (req->cmd != 1) {
        QV_LOG_ERROR("cache table query error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    if (req->key == nullptr) {
        QV_LOG_ERROR("para is null.");
        return QV_ERR_ARG;
    }
    // A missing key is not an error: the result is 0 and `value` stays as it came in. Callers must
    // start it at null to tell the two cases apart.
    return run(db, "SELECT VALUE FROM cache_table WHERE KEY=?", {req->key}, &req->value);
}

int cache_table_delete(sqlite3 *db, cache_info *req) {
    if (db == nullptr || req == nullptr) return QV_ERR_ARG;
    if (req->cmd != 1) {
        QV_LOG_ERROR("cache table delete error, cmd=%d is invalid!", req->cmd);
        return QV_ERR_ARG;
    }
    // Reached only with cmd 1, so a request with another command cannot clear the table by way of
    // a null key.
    if (req->key == nullptr) return run(db, "DELETE FROM cache_table", {});
    return run(db, "DELETE FROM cache_table WHERE KEY=?", {req->key});
}

// The entries never change: filled once, so a later registration races with no reader.
void cache_table_register() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A lambda without captures converts to the plain function pointer that table_op requires.
        // The cast back from void* is unchecked, so this table must be given only cache_info
        // records.
        cache_table_ops.insert_op = [](sqlite3 *db, void *r) {
            return cache_table_insert(db, static_cast<cache_info *>(r));
        };
        cache_table_ops.delete_op = [](sqlite3 *db, void *r) {
            return cache_table_delete(db, static_cast<cache_info *>(r));
        };
        cache_table_ops.query_op = [](sqlite3 *db, void *r) {
            return cache_table_query(db, static_cast<cache_info *>(r));
        };
        cache_table_ops.update_op = [](sqlite3 *db, void *r) {
            return cache_table_update(db, static_cast<cache_info *>(r));
        };
    });
}

// Has its own once_flag, so registering one table does not register the other. Entries of this
// table take identify_info records.
void identify_table_register() {
    static std::once_flag once;
    std::call_once(once, [] {
        identify_table_ops.insert_op = [](sqlite3 *db, void *r) {
            return identify_table_insert(db, static_cast<identify_info *>(r));
        };
        identify_table_ops.delete_op = [](sqlite3 *db, void *r) {
            return identify_table_delete(db, static_cast<identify_info *>(r));
        };
        identify_table_ops.query_op = [](sqlite3 *db, void *r) {
            return identify_table_query(db, static_cast<identify_info *>(r));
        };
        identify_table_ops.update_op = [](sqlite3 *db, void *r) {
            return identify_table_update(db, static_cast<identify_info *>(r));
        };
    });
}
