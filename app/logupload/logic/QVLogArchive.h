// The log upload without widgets: packing a folder into a zip archive (minizip; call it off the main
// thread), the archive's name and the multipart body sent with it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>

class ZipFolder final {
  public:
    ZipFolder() = delete;
    // Packs every file under `folder` (paths relative to it, in name order) into a new archive at
    // `zipPath`, written with mode 0600. Fails, leaving no archive, when the files hold more than
    // `capBytes` or a file cannot be read or written; `error` then says why.
    static bool zip(const QString &folder, const QString &zipPath, int64_t capBytes, QString *error);
    // The bytes of the files under `folder`.
    static int64_t folderSize(const QString &folder);
};

class QVLogArchive final {
  public:
    QVLogArchive() = delete;
    static constexpr char kBoundary[] = "wfWiEWrgEFA9A78512weF7106A";
    static constexpr char kProductId[] = "NAS-Mac(C.01)";
    static constexpr char kPath[] = "/torva/UploadLogServlet";

    // "<folder>/TesseraNasMac_<machine>_<version>_<seconds>.zip", the seconds rounded.
    static QString archivePath(const QString &folder, const QString &machine, const QString &version,
                               double secondsSince1970);
    // The form fields in order, then the file part, then the closing boundary.
    static QByteArray body(const QList<QPair<QString, QByteArray>> &fields, const QString &fileName,
                           const QByteArray &file);
    static QByteArray contentType();
};
