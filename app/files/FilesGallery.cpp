#include "files/FilesGallery.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "files/QVFileThumbnails.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "tools/QVFileManager.h"
#include "tools/QVResultCodes.h"
#include "views/QVFootRefreshView.h"

namespace {

// A folder of 600 entries in every list: folders, pictures, videos, music, documents, programs, scripts and
// files of no known type, with names that must show as they are.
QVNasResponseInfoPtr cannedPage(const QVFileListRequest &r) {
    static const char *const kinds[] = {"Holiday %1.jpg", "Clip %1.mp4",   "Song %1.mp3",     "Report %1.pdf",
                                        "Notes %1.txt",   "Backup %1.dat", "Firmware %1.bin", "build-%1.sh"};
    const int total = r.path == QStringLiteral("/empty") ? 0 : 600;
    auto page = std::make_shared<QVNasFileListInfo>();
    for (int i = r.start; i < std::min(total, r.start + r.count); ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i < 12;
        if (e->isFolder)
            e->name =
                i == 3 ? QStringLiteral("<b>not bold</b> 照片") : QStringLiteral("Folder %1").arg(i + 1);
        else
            e->name = QString::fromLatin1(kinds[i % std::size(kinds)]).arg(i);
        e->path = r.path + QLatin1Char('/') + e->name;
        e->size = i == 12 ? 569 : uint64_t(i) * 48'611;  // the first file small: its size in bytes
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

// Thumbnails made on the spot: each request gets a small coloured picture in the cache at once.
class GalleryThumbnails final : public QVNasImageDownLibrary {
  public:
    void insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                 QVNasImageDownCompletion completion) override {
        const QString dir = QVFileManager::getCachesPathThumbnail();
        QDir().mkpath(dir);
        QImage img(64, 48, QImage::Format_RGB32);
        const int h = int(qHash(info->cacheName) % 360);
        img.fill(QColor::fromHsv(h, 120, 220));
        QPainter p(&img);
        p.setBrush(QColor::fromHsv((h + 180) % 360, 160, 160));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRect(30, 18, 26, 26));
        p.end();
        const bool ok = img.save(dir + '/' + info->cacheName, "PNG");
        plat::MainQueue::post([info, completion, ok] { completion(info, ok ? 1.0f : 0.0f); });
    }
};

// What a search for "Holiday" finds: folders and pictures in several folders of both spaces, two of them
// of one name in two folders (only their location tells them apart).
QList<QVNasFileInfoPtr> searchResults(int n) {
    static const char *const folders[] = {"/Photos/2024/Summer", "/Photos", "/Backup/Phone/DCIM/Camera", "/",
                                          "/Shared albums/Family"};
    QList<QVNasFileInfoPtr> found;
    for (int i = 0; i < n; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i % 7 == 0;
        e->name = e->isFolder ? QStringLiteral("Holiday trip %1").arg(2010 + i)
                  : i < 2     ? QStringLiteral("Summer Holiday.jpg")
                              : QStringLiteral("Summer Holiday %1.jpg").arg(i);
        const QString folder = QString::fromLatin1(folders[i % std::size(folders)]);
        e->path = (folder == QStringLiteral("/") ? QString() : folder) + QLatin1Char('/') + e->name;
        e->size = uint64_t(i) * 391'117;
        e->date = 1'760'000'000 + uint64_t(i) * 7200;
        e->userId = i % std::size(folders) == 4 ? 2 : 5;  // the last folder is in the public space
        found.append(e);
    }
    return found;
}

// After the first page is in: `then` runs on the list.
template <typename F>
QWidget *listThen(QVFileListing::Kind kind, const QString &path, F then) {
    auto *w = list(kind, path);
    auto *c = static_cast<QVFilesViewController *>(w);
    QTimer::singleShot(250, c, [c, then] { then(c); });
    return w;
}

}  // namespace

void addFilesGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    QVFilesViewController::setPageSource(
        [](const QVFileListRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            // "/slow" never answers a further page; "/flaky" fails it. "/loading" never answers its first
            // page; "/unreachable" ends it as a device that stopped answering.
            if (r.start > 0 && r.path == QStringLiteral("/slow")) return;
            if (r.path == QStringLiteral("/loading")) return;
            if (r.path == QStringLiteral("/unreachable")) {
                auto failed = std::make_shared<QVNasResponseInfo>();
                failed->responseCode = kQVTimedOutCode;
                return done(failed);
            }
            if (r.start > 0 && r.path == QStringLiteral("/flaky")) {
                auto failed = std::make_shared<QVNasResponseInfo>();
                failed->responseCode = kQVNotAvailableCode;
                return done(failed);
            }
            done(cannedPage(r));
        });
    m["files-root-list"] = [] { return list(QVFileListing::Root, QStringLiteral("/")); };
    m["files-folder-600"] = [] { return list(QVFileListing::Folder, QStringLiteral("/Photos")); };
    m["files-empty-folder"] = [] { return list(QVFileListing::Folder, QStringLiteral("/empty")); };
    m["files-folder-loading"] = [] { return list(QVFileListing::Folder, QStringLiteral("/loading")); };
    m["files-folder-failed"] = [] { return list(QVFileListing::Folder, QStringLiteral("/unreachable")); };
    m["files-folder-600-thumbnails-hover"] = [] {
        static GalleryThumbnails thumbnails;
        QVNasImageDownLibrary::setShareImageDownloadLibrary(&thumbnails);
        // The pointer stays off the window, so only the state itself picks the hovered row.
        QCursor::setPos(2000, 2000);
        auto *c =
            static_cast<QVFilesViewController *>(list(QVFileListing::Folder, QStringLiteral("/Photos")));
        c->setProperty("galleryReady", false);
        // Steps as the list gets there: the first page in, a scroll to row 20, the scroll settled (the
        // table's own timer) with every picture and video in view decoded, then the hover menu.
        auto *step = new QTimer(c);
        auto scrolled = std::make_shared<bool>(false);
        QObject::connect(step, &QTimer::timeout, c, [c, step, scrolled] {
            if (!c->isVisible() || c->listing().isRequesting() || c->model()->entryCount() < 500) return;
            if (!*scrolled) {
                *scrolled = true;
                c->tableView()->scrollTo(c->model()->index(20, 0), QAbstractItemView::PositionAtTop);
                return;
            }
            if (c->isScrollAnimated()) return;
            QPointer<QWidget> viewport(c->tableView()->viewport());
            const int first = c->tableView()->rowAt(0);
            const int last = c->tableView()->rowAt(c->tableView()->viewport()->height() - 1);
            for (int r = first; r >= 0 && r <= last; ++r) {
                const QVFileInfoPtr e = c->model()->entry(r);
                if (!e || !QVFileThumbnails::hasThumbnails(*e)) continue;
                const QPixmap pm = QVFileThumbnails::shared().pixmapFor(*e, [viewport] {
                    if (viewport) viewport->update();
                });
                if (pm.isNull()) return;  // still coming
            }
            c->hoverRow(23);
            if (!c->hoverMenu() || !c->hoverMenu()->isVisible()) return;
            step->stop();
            c->setProperty("galleryReady", true);
        });
        step->start(50);
        return static_cast<QWidget *>(c);
    };
    // The footer under the rows once the end is reached: a page under way, or a failed one to click.
    for (const char *path : {"/slow", "/flaky"}) {
        const QString folder = QString::fromLatin1(path);
        m[folder == QStringLiteral("/slow") ? "files-footer-loading-more" : "files-footer-load-failed"] =
            [folder] {
                auto *c = static_cast<QVFilesViewController *>(list(QVFileListing::Folder, folder));
                c->setProperty("galleryReady", false);
                auto *step = new QTimer(c);
                QObject::connect(step, &QTimer::timeout, c, [c, step, folder] {
                    if (!c->isVisible() || c->model()->entryCount() < 500) return;
                    QScrollBar *bar = c->tableView()->verticalScrollBar();
                    if (bar->value() != bar->maximum()) return bar->setValue(bar->maximum());
                    QVAutoFootRefreshView *footer = c->loadMoreFooter();
                    const bool there = folder == QStringLiteral("/slow")
                                           ? c->listing().isRequesting() && c->listing().nextStart() > 0
                                           : footer->isLoadFailed();
                    if (!there) return;
                    step->stop();
                    c->setProperty("galleryReady", true);
                });
                step->start(50);
                return static_cast<QWidget *>(c);
            };
    }
    m["files-new-folder"] = [] {
        return listThen(QVFileListing::Folder, QStringLiteral("/Photos"),
                        [](QVFilesViewController *c) { c->addNewFolderOperation(); });
    };
    m["files-search-results"] = [] {
        QVSingletonData::sharedManager().searchKey = QStringLiteral("Holiday");
        auto *w = list(QVFileListing::Search, QString());
        auto *c = static_cast<QVFilesViewController *>(w);
        const QList<QVNasFileInfoPtr> found = searchResults(40);
        c->searchBatch(found.mid(0, 10), 1);
        c->searchBatch(found.mid(10), 1);
        c->searchBatch({}, 2);
        return w;
    };
    // A search whose device stops answering after 14 results: they stay, the reason flashes over them and
    // the footer says they are not all, with a click to search again.
    m["files-search-failed-over-results"] = [] {
        QVFilesViewController::setSearchSource([](const QString &, auto batch, auto end) {
            batch(searchResults(14), 1);
            end(kQVTimedOutCode);
        });
        QVSingletonData::sharedManager().searchKey = QStringLiteral("Holiday");
        auto *c = static_cast<QVFilesViewController *>(list(QVFileListing::Search, QString()));
        c->setProperty("galleryReady", false);
        auto *step = new QTimer(c);
        QObject::connect(step, &QTimer::timeout, c, [c, step] {
            if (!c->isVisible() || !c->loadMoreFooter() || !c->loadMoreFooter()->isLoadFailed()) return;
            // At the end of the results, where the footer says it.
            QScrollBar *bar = c->tableView()->verticalScrollBar();
            if (bar->value() != bar->maximum()) return bar->setValue(bar->maximum());
            step->stop();
            c->setProperty("galleryReady", true);
        });
        step->start(50);
        return static_cast<QWidget *>(c);
    };
    m["files-browser-top-bar"] = [] {
        QVSingletonData::sharedManager().privateUserId = 5;
        QVSingletonData::sharedManager().publicUserId = 2;
        auto *top = new QVTopFilesViewController;
        top->setWindowTitle(QStringLiteral("Files"));
        top->resize(1000, 640);
        top->viewDidLoad();
        QTimer::singleShot(250, top, [top] {
            QVFilesViewController *root = top->rootList();
            if (QVFilesViewController *l = root->tableViewDidClickTwoAction(1))
                QTimer::singleShot(150, l, [l] { l->tableView()->selectRow(3); });
        });
        return static_cast<QWidget *>(top);
    };
}
