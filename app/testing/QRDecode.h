// Tests: reads a QR code picture back with zbarimg (zbar-tools).
#pragma once

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace apptest {

// The text the code carries; nullopt when zbarimg is not installed; empty when it read nothing.
inline std::optional<QString> decodeQR(const QImage &image) {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) return std::nullopt;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(path, "PNG")) return QString();
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!p.waitForFinished(20000)) return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace apptest
