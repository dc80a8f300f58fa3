/*
 * Splits and joins slash-separated paths and works out names for in-place edits. One suffix test
 * decides both what the editor shows and whether a rename puts the suffix back, so the two cannot
 * disagree.
 */
#include "files/logic/QVFileNaming.h"

#include "tools/QVPrivateTools.h"

namespace filenaming {

QString parentPath(const QString &path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    // Trailing slashes are gone by now, so "/a/b/" gives "/a/" and not itself; a path with no
    // slash counts as lying in the root.
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/") : p.left(slash + 1);
}

QString appendComponent(const QString &folder, const QString &name) {
    if (folder.isEmpty()) return QLatin1Char('/') + name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool editsWithoutSuffix(const QVFileInfo &entry) {
    if (entry.isFolder) return false;
    return QVPrivateTools::JudgeReadFileType(entry.name)
               .value(QStringLiteral("fileSuffix"))
               .toString()
               .size() >= 2;
}

QString editorText(const QVFileInfo &entry) {
    if (!editsWithoutSuffix(entry)) return entry.name;
    return QVPrivateTools::checkReadFileType(entry.name)
        .value(QStringLiteral("fileNameWithOutSuffix"))
        .toString();
}

RenameTarget renameTarget(const QVFileInfo &entry, const QString &typed) {
    RenameTarget t;
    t.name = typed;
    // The suffix is taken from the old name, so its case survives: "Clip.MP4" typed as "Film"
    // becomes "Film.MP4".
    if (editsWithoutSuffix(entry))
        t.name +=
            QVPrivateTools::checkReadFileType(entry.name).value(QStringLiteral("fileSuffix")).toString();
    t.path = appendComponent(parentPath(entry.path), t.name);
    return t;
}

QString freeNameCandidate(const QString &name, int k) {
    return k < 1 ? name : name + QStringLiteral("(%1)").arg(k);
}

}  // namespace filenaming
