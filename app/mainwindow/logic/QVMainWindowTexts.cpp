/*
 * Turns counts, version lines and byte sizes into display strings; nothing is stored between
 * calls, and sizes go through the shared file-size formatter.
 */
#include "mainwindow/logic/QVMainWindowTexts.h"

#include "tools/QVPrivateTools.h"

namespace mainwindowtext {

QString taskCountText(qsizetype count) {
    if (count <= 0) return QString();
    if (count >= 100) return QStringLiteral("99+");
    return QString::number(count);
}

QString versionLabelText(const QString &applicationLine, const std::optional<QString> &deviceLine) {
    if (!deviceLine) return applicationLine;
    // Passing both values to one arg() call fills them in a single pass, so a "%2" inside the
    // application line stays literal.
    const QString joined = QStringLiteral("%1\n%2").arg(applicationLine, *deviceLine);
    if (deviceLine->size() < 26) return QStringLiteral("  \n%1").arg(joined);
    return joined;
}

QString titledLine(const QString &title, const QString &value) {
    return QStringLiteral("%1: %2").arg(title, value);
}

namespace {
QString sizeText(int64_t bytes) {
    // Clamped before the cast, since -1 as unsigned would read as a huge size.
    return QVPrivateTools::formattedFileSize(static_cast<uint64_t>(bytes < 0 ? 0 : bytes));
}
}  // namespace

QString diskStorageText(const QString &capacityTitle, const QString &mySpaceTitle, int64_t diskTotalSize,
                        int64_t diskFreeSize, int64_t usedSpace) {
    // Used is total minus free, so 4000 and 1000 show 3000; free above total shows as 0.
    return titledLine(capacityTitle, QStringLiteral("%1/%2 ").arg(sizeText(diskTotalSize - diskFreeSize),
                                                                  sizeText(diskTotalSize))) +
           QLatin1Char('\n') + titledLine(mySpaceTitle, sizeText(usedSpace));
}

}  // namespace mainwindowtext
