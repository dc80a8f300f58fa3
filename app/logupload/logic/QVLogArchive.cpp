/*
 * Packs a folder of logs into a zip file and builds the name and the multipart body under which it
 * is sent. Measuring and packing go through the same file listing, so the size checked against the
 * cap covers the same kind of files as the archive. zip() works in stages: checks, creating the
 * file with narrow permissions, adding the entries, closing. A failure at any of them ends in one
 * place that removes the file.
 */
#include "logupload/logic/QVLogArchive.h"

#include <minizip/zip.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace {

// Hidden files are included and symbolic links left out, so a link cannot bring in files from
// elsewhere. Sorting gives a stable order, which the directory iterator does not promise.
QStringList filesUnder(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

}  // namespace

int64_t ZipFolder::folderSize(const QString &folder) {
    int64_t total = 0;
    for (const QString &f : filesUnder(folder)) total += QFileInfo(f).size();
    return total;
}

bool ZipFolder::zip(const QString &folder, const QString &zipPath, int64_t capBytes, QString *error) {
    // Stores the reason if the caller wants it and deletes whatever is at zipPath, including a
    // file that was there before the call.
    const auto fail = [&](const QString &why) {
        if (error != nullptr) *error = why;
        QFile::remove(zipPath);
        return false;
    };
    // Without this a missing folder would list no files and give an empty archive as a success.
    if (!QFileInfo(folder).isDir()) return fail(QStringLiteral("no folder %1").arg(folder));
    const QStringList files = filesUnder(folder);
    // The cap applies to the uncompressed bytes; a total equal to it still passes.
    if (folderSize(folder) > capBytes) return fail(QStringLiteral("the logs exceed %1 bytes").arg(capBytes));
    {
        // The archive is made private before anything is written into it.
        QFile create(zipPath);
        if (!create.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(create.errorString());
        create.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QByteArray path = QFile::encodeName(zipPath);
    // Opening for creation empties the existing file but keeps its permissions, so the mode set
    // above holds for the finished archive.
    zipFile zf = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return fail(QStringLiteral("cannot create %1").arg(zipPath));
    const QDir base(folder);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool ok = true;
    QString why;
    for (const QString &file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            ok = false;
            why = in.errorString();
            break;
        }
        zip_fileinfo info{};
        const QDateTime m = QFileInfo(file).lastModified();
        // Months count from 0 here, so December is 11, while the year is passed in full.
        info.tmz_date = {static_cast<uInt>(m.time().second()),    static_cast<uInt>(m.time().minute()),
                         static_cast<uInt>(m.time().hour()),      static_cast<uInt>(m.date().day()),
                         static_cast<uInt>(m.date().month() - 1), static_cast<uInt>(m.date().year())};
        const QByteArray name = base.relativeFilePath(file).toUtf8();
        if (zipOpenNewFileInZip64(zf, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6,
                                  in.size() >= 0xffffffffLL ? 1 : 0) != ZIP_OK) {
            ok = false;
            why = QStringLiteral("cannot add %1").arg(QString::fromUtf8(name));
            break;
        }
        qint64 n = 0;
        while ((n = in.read(chunk.data(), chunk.size())) > 0) {
            if (zipWriteInFileInZip(zf, chunk.constData(), static_cast<unsigned>(n)) != ZIP_OK) {
                ok = false;
                why = QStringLiteral("cannot write %1").arg(zipPath);
                break;
            }
        }
        // Only a read error makes n negative; after a failed write it is still positive, so the
        // reason set in the loop is kept.
        if (n < 0) {
            ok = false;
            why = in.errorString();
        }
        zipCloseFileInZip(zf);
        if (!ok) break;
    }
    // The close must come first in the condition: it has to run after a failure too, to release
    // the handle. Its own error counts only if nothing failed before, so the first reason
    // survives.
    if (zipClose(zf, nullptr) != ZIP_OK && ok) {
        ok = false;
        why = QStringLiteral("cannot finish %1").arg(zipPath);
    }
    return ok ? true : fail(why);
}

QString QVLogArchive::archivePath(const QString &folder, const QString &machine, const QString &version,
                                  double secondsSince1970) {
    // The four values are filled in together, so a percent sign in the folder's name is not taken
    // for a placeholder.
    return QStringLiteral("%1/TesseraNasMac_%2_%3_%4.zip")
        .arg(folder, machine, version, QString::asprintf("%.0f", secondsSince1970));
}

QByteArray QVLogArchive::contentType() {
    return QByteArray("multipart/form-data; boundary=") + kBoundary;
}

QByteArray QVLogArchive::body(const QList<QPair<QString, QByteArray>> &fields, const QString &fileName,
                              const QByteArray &file) {
    QByteArray out;
    for (const auto &[key, value] : fields) {
        out += "--" + QByteArray(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + key.toUtf8() +
               "\"\r\n\r\n" + value + "\r\n";
    }
    out += "--" + QByteArray(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           fileName.toUtf8() + "\";Content-Type=zip\r\n\r\n";
    out += file;
    // The line break before the boundary belongs to the delimiter, not to the file, and the two
    // dashes after it mark the end of the body.
    out += "\r\n--" + QByteArray(kBoundary) + "--\r\n";
    return out;
}
