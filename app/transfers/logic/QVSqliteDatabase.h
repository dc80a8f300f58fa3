// The thin SQLite layer of the transfer databases: one connection per file, statements with bound values
// (never values pasted into the text) prepared once per connection and kept, queries read to the end under
// the connection's lock, and transactions that hold that lock from BEGIN to COMMIT, so that statements of
// other threads never land inside another thread's transaction.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class QVSqliteDatabase final {
  public:
    using Row = QVariantMap;  // column name -> value (qint64, double, QString, QByteArray or null)

    // `busyTimeoutMs`: how long a statement waits for another connection's lock.
    explicit QVSqliteDatabase(QString path, int busyTimeoutMs = 5000);
    ~QVSqliteDatabase();
    QVSqliteDatabase(const QVSqliteDatabase &) = delete;
    QVSqliteDatabase &operator=(const QVSqliteDatabase &) = delete;

    // Opens (creating an empty file when none) and reads the schema, so that a file that is not an
    // SQLite database, or a damaged one, is refused here with the library's reason in `error`.
    bool open(QString *error = nullptr);
    // After a failed open: the file is not a database, or a damaged one (not merely busy or unwritable).
    bool isDamaged() const;
    void close();
    bool isOpen() const;
    const QString &path() const { return m_path; }

    // One statement; false (and lastError) on failure.
    bool executeUpdate(const QString &sql, const QVariantList &args = {});
    // One statement prepared once and run for each list of values (an insert of many rows); answers how
    // many ran. `rowIds` gets, per list, the row id it inserted, or 0 where it failed.
    int executeUpdateForEach(const QString &sql, const QList<QVariantList> &rows, QList<int64_t> *rowIds);
    // Binds one row's values for executeUpdateForEach (parameters count from 1); texts and blobs are
    // copied.
    class Binder {
      public:
        void bind(int at, qint64 value);
        void bind(int at, double value);
        void bind(int at, QStringView text);
        void bindBlob(int at, const QByteArray &blob);  // a null array is stored as an empty blob
        // As bind(text) and bindBlob, without a copy: the bytes stay as they are until the row is stepped.
        void bindUtf8Unowned(int at, const QByteArray &utf8);
        void bindBlobUnowned(int at, const QByteArray &blob);

      private:
        friend class QVSqliteDatabase;
        explicit Binder(sqlite3_stmt *stmt) : m_stmt(stmt) {}
        sqlite3_stmt *m_stmt;
    };
    // As above, the values bound by `bindRow(binder, i)` for i in [0, count): no value list per row.
    int executeUpdateForEach(const QString &sql, qsizetype count,
                             const std::function<void(Binder &, qsizetype)> &bindRow, QList<int64_t> *rowIds);
    // Every row of one query; nullopt on failure.
    std::optional<QList<Row>> executeQuery(const QString &sql, const QVariantList &args = {});
    // For a query of one column: its value in the first row as an integer; 0 when there is no row or the
    // query fails.
    int64_t intForQuery(const QString &sql, const QVariantList &args = {});
    int64_t lastInsertRowId();
    QString lastError() const;
    // Why the last failure happened, in the user's words: the system's reason where the system refused (no
    // rights, a read-only folder or disk: its errno), else the reason of the library's kind of failure (busy,
    // read-only, full ...; an input/output error for the rest), never the library's own English.
    QString lastReason() const;

    // Runs `body` between BEGIN and COMMIT holding the lock (nested calls join the outer transaction).
    // `body` answers whether to commit; a false answer or a failed COMMIT rolls back. Returns whether
    // the work was committed.
    bool inTransaction(const std::function<bool()> &body);

    // In write-ahead-log mode: instead of SQLite copying the log back into the file inside the commit that
    // takes it past `pages` pages (with its disk flushes), `due` is called once from that commit, and the
    // owner runs checkpoint() after the work that wrote. Set after open().
    void deferCheckpoints(std::function<void()> due, int pages = 1000);
    // Copies the log back into the file as far as no reader holds it (a passive checkpoint), on a connection
    // of its own: any thread, the work on this connection going on meanwhile. close() waits for it.
    void checkpoint();

  private:
    static int walHook(void *self, sqlite3 *db, const char *name, int pages);
    bool run(const QString &sql, const QVariantList &args, QList<Row> *rows);  // under m_mu
    // The statement of `text`, prepared at its first use and kept (reset after each use); under m_mu.
    sqlite3_stmt *prepared(const QByteArray &text);
    void dropStatements();          // under m_mu
    void noteFailure(sqlite3 *db);  // the message, code and errno of `db`'s last failure; under m_mu
    static constexpr qsizetype kMaxStatements = 64;
    QHash<QByteArray, sqlite3_stmt *> m_statements;  // under m_mu
    QString m_path;
    int m_busyTimeoutMs;
    sqlite3 *m_db = nullptr;
    mutable std::recursive_mutex m_mu;
    std::mutex m_checkpointMu;  // held by checkpoint() and close(), before m_mu
    QString m_lastError;
    int m_depth = 0;      // transaction nesting, under m_mu
    int m_lastCode = 0;   // the library's code of the last failure, under m_mu
    int m_lastErrno = 0;  // the system's errno behind the last failure (0: none), under m_mu
    bool m_damaged = false;
    std::function<void()> m_checkpointDue;  // under m_mu
    int m_checkpointPages = 1000;
    bool m_checkpointAsked = false;  // under m_mu
};
