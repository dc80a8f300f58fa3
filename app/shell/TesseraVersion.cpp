/*
 * Joins the revision and build type macros into one label: abc1234 and Debug give "abc1234
 * (Debug)", an empty type just "abc1234".
 */
#include "shell/TesseraVersion.h"

#ifndef QV_BUILD_REVISION
#define QV_BUILD_REVISION "unknown"
#endif
#ifndef QV_BUILD_TYPE
#define QV_BUILD_TYPE ""
#endif

namespace tessera {

QString buildId() {
    const QString type = QStringLiteral(QV_BUILD_TYPE);
    return type.isEmpty() ? QStringLiteral(QV_BUILD_REVISION)
                          : QStringLiteral("%1 (%2)").arg(QStringLiteral(QV_BUILD_REVISION), type);
}

}  // namespace tessera
