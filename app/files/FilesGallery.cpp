#include "files/FilesGallery.h"

#include "files/QVFilesViewController.h"
#include "session/QVSingletonData.h"

namespace {

// A folder of 600 entries in every list: folders, pictures, videos, music and documents, with names that
// must show as they are.
QVNasResponseInfoPtr cannedPage(const QVFileListRequest &r) {
    static const char *const kinds[] = {"Holiday %1.jpg", "Clip %1.mp4", "Song %1.mp3", "Report %1.pdf",
                                        "Notes %1.txt"};
    const int total = r.path == QStringLiteral("/empty") ? 0 : 600;
    auto page = std::make_shared<QVNasFileListInfo>();
    for (int i = r.start; i < std::min(total, r.start + r.count); ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i < 12;
        if (e->isFolder)
            e->name =
                i == 3 ? QStringLiteral("<b>not bold</b> 照片") : QStringLiteral("Folder %1").arg(i + 1);
        else
            e->name = QString::fromLatin1(kinds[i % 5]).arg(i);
        e->path = r.path + QLatin1Char('/') + e->name;
        e->size = uint64_t(i) * 48'611;
        e->date = 1'760'000'000 + uint64_t(i) * 3600;
        e->userId = r.bucketId;
        page->fileList.append(e);
    }
    page->count = int32_t(page->fileList.size());
    page->totalCount = total;
    auto resp = std::make_shared<QVNasResponseInfo>();
    resp->responseData = QVariant::fromValue(page);
    return resp;
}

QWidget *list(QVFileListing::Kind kind, const QString &path) {
    QVSingletonData::sharedManager().privateUserId = 5;
    QVSingletonData::sharedManager().publicUserId = 2;
    auto folder = std::make_shared<QVFileInfo>();
    folder->path = path;
    folder->isFolder = true;
    folder->userId = 5;
    auto *c = new QVFilesViewController(kind, folder);
    c->setWindowTitle(QStringLiteral("Files"));
    c->resize(900, 600);
    c->viewDidLoad();
    return c;
}

}  // namespace

void addFilesGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    QVFilesViewController::setPageSource(
        [](const QVFileListRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            done(cannedPage(r));
        });
    m["files-root-list"] = [] { return list(QVFileListing::Root, QStringLiteral("/")); };
    m["files-folder-600"] = [] { return list(QVFileListing::Folder, QStringLiteral("/Photos")); };
    m["files-empty-folder"] = [] { return list(QVFileListing::Folder, QStringLiteral("/empty")); };
}
