// Names typed in place in the file list: what the editor starts with, the path a rename goes to, and the
// candidates of the free folder-name search.
#pragma once

#include <QString>

#include "model/QVFileInfo.h"

namespace filenaming {

// The free-name search tries the typed name, then "name(1)", "name(2)" ... at most this many candidates.
inline constexpr int kFreeNameTries = 100;

// The folder that holds `path`: everything before its last component ("/a/photo/photo" -> "/a/photo/").
QString parentPath(const QString &path);
// `folder` with `name` appended as a path component.
QString appendComponent(const QString &folder, const QString &name);

// A file whose type has a known suffix of two or more characters is edited without it ("a.jpg" -> "a");
// folders and other files with their whole name.
bool editsWithoutSuffix(const QVFileInfo &entry);
QString editorText(const QVFileInfo &entry);

struct RenameTarget {
    QString name;
    QString path;
};
// Where a rename of `entry` to the typed text goes: the suffix comes back when the editor left it out.
RenameTarget renameTarget(const QVFileInfo &entry, const QString &typed);

// The k-th candidate of the free-name search: `name` for k < 1, else "name(k)".
QString freeNameCandidate(const QString &name, int k);

}  // namespace filenaming
