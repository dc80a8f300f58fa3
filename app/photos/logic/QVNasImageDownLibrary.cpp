/*
 * Gives access to the process's picture fetcher and maps a picture type and cache partition to a
 * folder. While no library is installed, an idle instance takes the requests and fails them
 * through the main queue. Hidden-space pictures share one parent folder, so that a purge can
 * delete them in one step.
 */
#include "photos/logic/QVNasImageDownLibrary.h"

#include <QDir>
#include <atomic>

#include "platform/MainQueue.h"
#include "tools/QVFileManager.h"

namespace {
std::atomic<QVNasImageDownLibrary *> g_library{nullptr};
}  // namespace

QVNasImageDownLibrary &QVNasImageDownLibrary::shareImageDownloadLibrary() {
    static auto *const idle = new QVNasImageDownLibrary;  // never destroyed
    QVNasImageDownLibrary *installed = g_library.load();
    return installed ? *installed : *idle;
}
// The caller keeps the library alive while it is installed; null brings the idle one back.
void QVNasImageDownLibrary::setShareImageDownloadLibrary(QVNasImageDownLibrary *library) {
    g_library.store(library);
}
void QVNasImageDownLibrary::insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                                    QVNasImageDownCompletion completion) {
    // Posted, so that the completion does not run inside the caller's own insert call.
    plat::MainQueue::post([info, completion = std::move(completion)] {
        if (completion) completion(info, 0.0f);
    });
}

QString QVNasImageDownLibrary::cacheFolder(int64_t type, int64_t partition) {
    if (partition != QVImageCacheHiddenSpace) {
        if (type == 1) return QVFileManager::getCachesPathThumbnail();
        if (type == 2) return QVFileManager::getCachesPathMiddle();
        return QVFileManager::getCachesPathDown();
    }
    const QString sub = type == 1   ? QStringLiteral("/QVThumbnailCaches")
                        : type == 2 ? QStringLiteral("/QVMiddleCaches")
                                    : QStringLiteral("/QVDownCaches");
    const QString folder = QVFileManager::getImageCachesPath() + QStringLiteral("/QVHiddenSpace") + sub;
    // Made again on each call, since a purge removes the whole tree.
    QDir().mkpath(folder);
    return folder;
}

void QVNasImageDownLibrary::purgeHiddenSpaceCache() {
    QDir(QVFileManager::getImageCachesPath() + QStringLiteral("/QVHiddenSpace")).removeRecursively();
}
