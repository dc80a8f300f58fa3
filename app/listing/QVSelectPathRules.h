// What the target-folder picker decides without widgets: whether a target is allowed for the chosen
// entries and whether a name is taken there. A folder is listed whole (every page, not only the first, so
// a clash further down is not missed) by QVFolderListJob.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

#include "model/QVFileInfo.h"
#include "model/QVNasPathInfo.h"

// The picker's operation types.
enum QVSelectPathOperationType : uint64_t {
    QVSelectPathOperationUpload = 0,
    QVSelectPathOperationCopy = 1,
    QVSelectPathOperationCut = 2,
    QVSelectPathOperationHiddenMove = 3,
};

// The code (0 on success) and every entry of the folder, in the device's order.
using QVFolderListCompletion = std::function<void(int64_t code, const QList<QVFileInfoPtr> &entries)>;

class QVSelectPathRules final {
  public:
    QVSelectPathRules() = delete;
    static constexpr int32_t kPageSize = 500;
    static constexpr int32_t kHiddenPageSize = 1000;

    // "/a/b/" and "/a/b" are one folder; "" is "/".
    static QString normalized(const QString &path);
    // A target inside (or equal to) a chosen entry of the same space is refused: a folder cannot go into
    // itself. Compared by whole path components, so /ab may go into /abc, and /a may go into /a/b of
    // another space.
    static bool isLegalTarget(const QList<QVFileInfoPtr> &entries, const QVNasPathInfoPtr &target);
    // The names of `entries` already present among `listed` (exact, case-sensitive), in entry order.
    static QStringList clashingNames(const QList<QVFileInfoPtr> &entries, const QList<QVFileInfoPtr> &listed);
};
