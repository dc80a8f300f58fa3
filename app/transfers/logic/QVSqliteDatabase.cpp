#include "transfers/logic/QVSqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "tools/QVPrivateTools.h"

namespace {

// Binds `args` to `stmt` from the first parameter; texts and blobs are kept in `keep` until the step.
void bindAll(sqlite3_stmt *stmt, const QVariantList &args, QList<QByteArray> &keep) {
    for (int i = 0; i < args.size(); ++i) {
        const QVariant &v = args[i];
        const int at = i + 1;
        switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::ULong:
                sqlite3_bind_int64(stmt, at, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                sqlite3_bind_double(stmt, at, v.toDouble());
                break;
            case QMetaType::QByteArray:
                keep.append(v.toByteArray());
                sqlite3_bind_blob(stmt, at, keep.last().constData(), static_cast<int>(keep.last().size()),
                                  SQLITE_STATIC);
                break;
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
                sqlite3_bind_null(stmt, at);
                break;
            default:
                keep.append(v.toString().toUtf8());
                sqlite3_bind_text(stmt, at, keep.last().constData(), static_cast<int>(keep.last().size()),
                                  SQLITE_STATIC);
                break;
        }
    }
}

}  // namespace

QVSqliteDatabase::QVSqliteDatabase(QString path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

QVSqliteDatabase::~QVSqliteDatabase() {
    close();
}

bool QVSqliteDatabase::open(QString *error) {
    std::lock_guard lock(m_mu);
    if (m_db) return true;
    const QByteArray p = m_path.toUtf8();
    sqlite3 *db = nullptr;
    // Every use of the connection holds m_mu: the library's own lock, taken again by each call (a bind, a
    // step, a reset), would only cost time on every row.
    const int rc = sqlite3_open_v2(p.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        m_lastErrno = 0;
        if (db)
            noteFailure(db);
        else
            m_lastError = QString::fromUtf8(sqlite3_errstr(rc));
        if (!db) m_lastCode = rc;
        sqlite3_close(db);
        if (error) *error = m_lastError;
        return false;
    }
    sqlite3_busy_timeout(db, m_busyTimeoutMs);
    m_db = db;
    // The header and the schema are read here: a foreign or cut file fails now, not at the first write.
    m_lastCode = 0;
    m_lastErrno = 0;
    const std::optional<QList<Row>> check = executeQuery(QStringLiteral("PRAGMA quick_check"));
    const QString verdict =
        check && !check->isEmpty() ? check->first().value("quick_check").toString() : QString();
    if (verdict != QLatin1String("ok")) {
        // A verdict other than "ok" names damage; a failed check is damage only for these two codes.
        const int primary = m_lastCode & 0xff;
        m_damaged = !verdict.isEmpty() || primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
        if (!verdict.isEmpty()) m_lastError = verdict;
        dropStatements();
        sqlite3_close(m_db);
        m_db = nullptr;
        if (error) *error = m_lastError;
        return false;
    }
    return true;
}

void QVSqliteDatabase::close() {
    std::lock_guard copying(m_checkpointMu);  // a checkpoint under way ends first
    std::lock_guard lock(m_mu);
    if (!m_db) return;
    dropStatements();
    sqlite3_close(m_db);
    m_db = nullptr;
    m_depth = 0;
}

void QVSqliteDatabase::deferCheckpoints(std::function<void()> due, int pages) {
    std::lock_guard lock(m_mu);
    m_checkpointDue = std::move(due);
    m_checkpointPages = pages;
    // The hook replaces SQLite's own checkpoint after commits.
    if (m_db) sqlite3_wal_hook(m_db, &QVSqliteDatabase::walHook, this);
}

int QVSqliteDatabase::walHook(void *self, sqlite3 *, const char *, int pages) {
    auto *d = static_cast<QVSqliteDatabase *>(self);  // called inside a commit: m_mu is held
    if (pages >= d->m_checkpointPages && !d->m_checkpointAsked && d->m_checkpointDue) {
        d->m_checkpointAsked = true;
        d->m_checkpointDue();
    }
    return SQLITE_OK;
}

void QVSqliteDatabase::checkpoint() {
    std::lock_guard copying(m_checkpointMu);
    {
        std::lock_guard lock(m_mu);
        m_checkpointAsked = false;
        if (!m_db) return;
    }
    // A connection of its own, without m_mu: the copy and its disk flushes do not hold up the work on the
    // owner's connection (a writer does not wait for a passive checkpoint, nor it for the writer).
    sqlite3 *aside = nullptr;
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &aside, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
        // A read first: a connection learns that the file keeps a log only once it has read it.
        sqlite3_exec(aside, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        const int rc = sqlite3_wal_checkpoint_v2(aside, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            std::lock_guard lock(m_mu);
            m_lastError = QString::fromUtf8(sqlite3_errmsg(aside));
        }
    }
    sqlite3_close(aside);
}

void QVSqliteDatabase::dropStatements() {
    for (sqlite3_stmt *stmt : std::as_const(m_statements)) sqlite3_finalize(stmt);
    m_statements.clear();
}

sqlite3_stmt *QVSqliteDatabase::prepared(const QByteArray &text) {
    if (sqlite3_stmt *stmt = m_statements.value(text)) return stmt;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
        noteFailure(m_db);
        return nullptr;
    }
    // The texts in use are few (one per operation); a caller building texts would only grow the set.
    if (m_statements.size() >= kMaxStatements) dropStatements();
    m_statements.insert(text, stmt);
    return stmt;
}

bool QVSqliteDatabase::isDamaged() const {
    std::lock_guard lock(m_mu);
    return m_damaged;
}

bool QVSqliteDatabase::isOpen() const {
    std::lock_guard lock(m_mu);
    return m_db != nullptr;
}

QString QVSqliteDatabase::lastError() const {
    std::lock_guard lock(m_mu);
    return m_lastError;
}

QString QVSqliteDatabase::lastReason() const {
    std::lock_guard lock(m_mu);
    if (m_lastErrno != 0) return QVPrivateTools::localFaultReason(m_lastErrno);
    // The library's own refusal, as the system's reason of its kind (never its English message); any other
    // an input/output error.
    static constexpr std::pair<int, int> kKinds[] = {
        {SQLITE_BUSY, EBUSY},  {SQLITE_LOCKED, EBUSY},    {SQLITE_READONLY, EROFS}, {SQLITE_PERM, EACCES},
        {SQLITE_AUTH, EACCES}, {SQLITE_CANTOPEN, EACCES}, {SQLITE_FULL, ENOSPC},    {SQLITE_NOMEM, ENOMEM}};
    const int primary = m_lastCode & 0xff;
    const auto *kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [primary](const std::pair<int, int> &k) { return k.first == primary; });
    return QVPrivateTools::localFaultReason(kind != std::end(kKinds) ? kind->second : EIO);
}

void QVSqliteDatabase::noteFailure(sqlite3 *db) {
    m_lastError = QString::fromUtf8(sqlite3_errmsg(db));
    m_lastCode = sqlite3_extended_errcode(db);
    // The system's errno of the last call into it; kept only where the library failed for that call (a
    // busy or damaged file has none of its own, and an old errno would give a wrong reason).
    const int primary = m_lastCode & 0xff;
    const bool system = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
                        primary == SQLITE_PERM || primary == SQLITE_FULL;
    m_lastErrno = system ? sqlite3_system_errno(db) : 0;
}

bool QVSqliteDatabase::run(const QString &sql, const QVariantList &args, QList<Row> *rows) {
    if (!m_db) {
        m_lastError = QStringLiteral("database not open");
        m_lastErrno = 0;
        return false;
    }
    sqlite3_stmt *stmt = prepared(sql.toUtf8());
    if (!stmt) return false;
    QList<QByteArray> keep;  // bound texts and blobs live until the statement is finalised
    bindAll(stmt, args, keep);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!rows) continue;
        Row row;
        const int n = sqlite3_column_count(stmt);
        for (int c = 0; c < n; ++c) {
            const QString name = QString::fromUtf8(sqlite3_column_name(stmt, c));
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row.insert(name, static_cast<qint64>(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row.insert(name, sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    row.insert(name,
                               QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                 sqlite3_column_bytes(stmt, c)));
                    break;
                case SQLITE_BLOB: {
                    const void *b = sqlite3_column_blob(stmt, c);
                    row.insert(name,
                               b ? QByteArray(static_cast<const char *>(b), sqlite3_column_bytes(stmt, c))
                                 : QByteArray(""));
                    break;
                }
                default:
                    row.insert(name, QVariant());
            }
        }
        rows->append(row);
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) noteFailure(m_db);
    sqlite3_reset(stmt);  // kept for the next call; the bound values (in `keep`) are let go
    sqlite3_clear_bindings(stmt);
    return ok;
}

int QVSqliteDatabase::executeUpdateForEach(const QString &sql, const QList<QVariantList> &rows,
                                           QList<int64_t> *rowIds) {
    QList<QByteArray> keep;  // the current row's texts and blobs, until its step
    return executeUpdateForEach(
        sql, rows.size(),
        [&](Binder &binder, qsizetype i) {
            keep.clear();
            bindAll(binder.m_stmt, rows[i], keep);
        },
        rowIds);
}

void QVSqliteDatabase::Binder::bind(int at, qint64 value) {
    sqlite3_bind_int64(m_stmt, at, value);
}

void QVSqliteDatabase::Binder::bind(int at, double value) {
    sqlite3_bind_double(m_stmt, at, value);
}

void QVSqliteDatabase::Binder::bind(int at, QStringView text) {
    sqlite3_bind_text16(m_stmt, at, text.isNull() ? u"" : text.utf16(), static_cast<int>(text.size() * 2),
                        SQLITE_TRANSIENT);
}

void QVSqliteDatabase::Binder::bindBlob(int at, const QByteArray &blob) {
    sqlite3_bind_blob(m_stmt, at, blob.isNull() ? "" : blob.constData(), static_cast<int>(blob.size()),
                      SQLITE_TRANSIENT);
}

void QVSqliteDatabase::Binder::bindUtf8Unowned(int at, const QByteArray &utf8) {
    sqlite3_bind_text(m_stmt, at, utf8.isNull() ? "" : utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_STATIC);
}

void QVSqliteDatabase::Binder::bindBlobUnowned(int at, const QByteArray &blob) {
    sqlite3_bind_blob(m_stmt, at, blob.isNull() ? "" : blob.constData(), static_cast<int>(blob.size()),
                      SQLITE_STATIC);
}

int QVSqliteDatabase::executeUpdateForEach(const QString &sql, qsizetype count,
                                           const std::function<void(Binder &, qsizetype)> &bindRow,
                                           QList<int64_t> *rowIds) {
    std::lock_guard lock(m_mu);
    if (rowIds) rowIds->clear();
    if (!m_db) {
        m_lastError = QStringLiteral("database not open");
        m_lastErrno = 0;
        return 0;
    }
    sqlite3_stmt *stmt = prepared(sql.toUtf8());
    if (!stmt) return 0;
    if (rowIds) rowIds->reserve(count);
    Binder binder(stmt);
    int done = 0;
    for (qsizetype i = 0; i < count; ++i) {
        bindRow(binder, i);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) {
            ++done;
            if (rowIds) rowIds->append(sqlite3_last_insert_rowid(m_db));
        } else {
            noteFailure(m_db);
            if (rowIds) rowIds->append(0);
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    return done;
}

bool QVSqliteDatabase::executeUpdate(const QString &sql, const QVariantList &args) {
    std::lock_guard lock(m_mu);
    return run(sql, args, nullptr);
}

std::optional<QList<QVSqliteDatabase::Row>> QVSqliteDatabase::executeQuery(const QString &sql,
                                                                           const QVariantList &args) {
    std::lock_guard lock(m_mu);
    QList<Row> rows;
    if (!run(sql, args, &rows)) return std::nullopt;
    return rows;
}

int64_t QVSqliteDatabase::intForQuery(const QString &sql, const QVariantList &args) {
    const auto rows = executeQuery(sql, args);
    if (!rows || rows->isEmpty() || rows->first().isEmpty()) return 0;
    return rows->first().constBegin().value().toLongLong();
}

int64_t QVSqliteDatabase::lastInsertRowId() {
    std::lock_guard lock(m_mu);
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

bool QVSqliteDatabase::inTransaction(const std::function<bool()> &body) {
    std::lock_guard lock(m_mu);
    if (m_depth > 0) {  // joins the open transaction
        ++m_depth;
        const bool ok = body();
        --m_depth;
        return ok;
    }
    if (!run(QStringLiteral("BEGIN"), {}, nullptr)) return false;
    ++m_depth;
    bool ok = body();
    --m_depth;
    if (ok) ok = run(QStringLiteral("COMMIT"), {}, nullptr);
    if (!ok) {
        const QString why = m_lastError;
        const int code = m_lastCode, error = m_lastErrno;
        run(QStringLiteral("ROLLBACK"), {}, nullptr);
        m_lastError = why;
        m_lastCode = code;
        m_lastErrno = error;
    }
    return ok;
}
