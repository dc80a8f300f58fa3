// The task databases are data, not cache: they live under XDG_DATA_HOME, where cache cleaners do not reach.
// Earlier versions kept them in the caches folder; this moves them over once, at start, before any of them
// is opened. Each file moves whole or not at all, and neither copy is lost whatever moment the program dies:
//  - its rollback journal and write-ahead log ("-journal", "-wal") go first, the database file last, so a
//    run cut in between finds the database still in the old place and its journal already in the new one,
//    where the next run's move of the database joins them again; the shared-memory index ("-shm") is
//    dropped, as SQLite rebuilds it from the log;
//  - on one file system each file is renamed; across file systems it is copied beside its new name,
//    synced, renamed into place (which never replaces the database) and only then removed from the old;
//  - when the new place already holds that database, the new one wins: the old one (with its journal and
//    log) is set aside in the old folder as "<name>.superseded-<UTC time>", not deleted, and not moved again.
// Plain POSIX file calls; main thread at start.
#pragma once

#include <QString>

namespace taskdbmove {

struct Result {
    int moved = 0;     // databases now in the new folder
    int setAside = 0;  // old copies set aside because the new folder already had one
    int failed = 0;    // left where they were (the caller opens them there)
    bool operator==(const Result &) const = default;
};

// Moves every "*.db" of `from` with its journal and log into `to` (created with mode 0700 when missing);
// stale ".moving" copies of an earlier cut run in `to` are removed first.
Result moveDatabases(const QString &from, const QString &to);

// The old folder (in the caches) and the new one (in the application's data folder).
QString oldFolder();
QString newFolder();

// moveDatabases(oldFolder(), newFolder()) the first time it is called in the process; later calls do
// nothing.
void moveFromCachesOnce();

}  // namespace taskdbmove
