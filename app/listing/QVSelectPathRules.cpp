/*
 * Compares paths and names as plain strings, on nothing but the lists the caller passes in.
 */
#include "listing/QVSelectPathRules.h"

#include <QSet>

// Only the ends change: "a/b//" becomes "/a/b" and "///" becomes "/", while doubled inner slashes
// stay.
QString QVSelectPathRules::normalized(const QString &path) {
    QString p = path.isEmpty() ? QStringLiteral("/") : path;
    if (!p.startsWith('/')) p.prepend('/');
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

bool QVSelectPathRules::isLegalTarget(const QList<QVFileInfoPtr> &entries, const QVNasPathInfoPtr &target) {
    if (!target) return false;
    const QString to = normalized(target->operatePath);
    for (const QVFileInfoPtr &e : entries) {
        if (!e || e->userId != target->operateBucketId) continue;
        const QString from = normalized(e->path);
        if (to == from) return false;
        // Root gets no second slash: with "//" as the prefix, target /a would pass as outside it.
        if (to.startsWith(from == QStringLiteral("/") ? from : from + '/')) return false;
    }
    return true;
}

QStringList QVSelectPathRules::clashingNames(const QList<QVFileInfoPtr> &entries,
                                             const QList<QVFileInfoPtr> &listed) {
    QSet<QString> names;
    for (const QVFileInfoPtr &l : listed)
        if (l) names.insert(l->name);
    QStringList out;
    // Walking the entries keeps their order; two entries sharing a taken name list it twice.
    for (const QVFileInfoPtr &e : entries)
        if (e && names.contains(e->name)) out << e->name;
    return out;
}
