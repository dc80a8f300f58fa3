/*
 * Builds the recycle bin screens of a gallery without a device. Each state goes through one
 * helper, which sets two file-wide variables, installs a page source that reads them, writes
 * thumbnail files and then loads a controller. Entries are computed from their index alone, so the
 * pages and the thumbnail files agree. As the variables are shared, the latest screen built
 * decides how later page requests are answered.
 */
#include "recycle/RecycleGallery.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "recycle/QVRecycleViewController.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"

namespace {

int g_binSize = 40;
// How the canned device answers the bin's pages.
enum class Answer { Pages, Never, Fails };
Answer g_answer = Answer::Pages;

QVNasRecycleFileInfoPtr entry(int i) {
    static const char *const kinds[] = {"Holiday %1.jpg", "Clip %1.mp4", "Report %1.pdf", "Notes %1.txt",
                                        "Beach %1.png"};
    auto e = std::make_shared<QVNasRecycleFileInfo>();
    // Folders are entries 4, 13, 22 and 31 of a bin of 40.
    e->isFolder = i % 9 == 4;
    e->name = e->isFolder ? QStringLiteral("Old folder %1").arg(i) : QString::fromLatin1(kinds[i % 5]).arg(i);
    // Replaces "Report 2.pdf", so entry 2 has a picture's name; it must come before fullName is
    // built from the name.
    if (i == 2)
        e->name = QStringLiteral("<b>not bold</b> 旅行照片 with a rather long name that has to be cut.jpg");
    e->fullName = QStringLiteral("/Photos/") + e->name;
    e->size = int64_t(i + 1) * 734'003;
    e->bucketId = 5;
    // Falls by a day per entry and wraps after 30: entry 29 gets 0 * 86400 + 109939 % 86400 =
    // 23539, entry 30 starts again at 29 days.
    e->remainSurvivalTime = int64_t(29 - i % 30) * 86400 + (i * 3791) % 86400;
    return e;
}

// A coloured square as the stored thumbnail of every picture and video of the bin.
void writeThumbnails(int count) {
    for (int i = 0; i < count; ++i) {
        const auto e = entry(i);
        if (e->isFolder || !QVRecycleListModel::hasThumbnail(e->name)) continue;
        const QString path =
            QVFileManager::getCachesPathThumbnail() + '/' + QVRecycleListModel::thumbnailKey(*e);
        // A file left by an earlier state or run is kept, so changes to the drawing below show
        // only once the old files are removed.
        if (QFile::exists(path)) continue;
        QImage img(56, 56, QImage::Format_RGB32);
        img.fill(QColor::fromHsv((i * 47) % 360, 120, 220));
        QPainter p(&img);
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(14, 14, 28, 28);
        p.end();
        img.save(path, "PNG");
    }
}

// The caller owns the returned controller, which has no parent. Size and answer are set first
// because the page source reads them at each request.
QVRecycleViewController *bin(int size, Answer answer = Answer::Pages) {
    g_binSize = size;
    g_answer = answer;
    QVRecycleViewController::setPageSource(
        [](const QVRecyclePageRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            if (g_answer == Answer::Never) return;                // the device has not answered yet
            if (g_answer == Answer::Fails) return done(nullptr);  // the link is gone
            auto page = std::make_shared<QVNasRecycleFileListInfo>();
            // A start at or past the end gives an empty page that still carries the total; a bin
            // of 0 is thus a successful reply, unlike the null one.
            for (int i = r.start; i < std::min(g_binSize, r.start + r.count); ++i)
                page->recycleFileList.append(entry(i));
            page->startIndex = r.start;
            page->count = int32_t(page->recycleFileList.size());
            page->totalCount = g_binSize;
            auto resp = std::make_shared<QVNasResponseInfo>();
            resp->responseData = QVariant::fromValue(page);
            // Runs before the page source returns, so the requester gets its reply inside its own
            // call.
            done(resp);
        });
    writeThumbnails(size);
    auto *c = new QVRecycleViewController;
    c->setWindowTitle(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Me_RecycleBin_Btn_Restore")));
    c->resize(900, 600);
    c->viewDidLoad();
    return c;
}

}  // namespace

// Stores factories only; a widget is built when its entry is called.
void addRecycleGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["recycle-bin-thumbnails"] = [] { return bin(40); };
    m["recycle-bin-empty"] = [] { return bin(0); };
    m["recycle-bin-loading"] = [] { return bin(40, Answer::Never); };
    m["recycle-bin-failed"] = [] { return bin(40, Answer::Fails); };
    m["recycle-bin-restore-progress"] = [] {
        QVRecycleViewController *c = bin(40);
        c->show();
        c->showProgressHUDWithProgerssWithInfo(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Me_RecycleBin_Tips_Restoring")), QString(),
            nullptr);
        // The HUD may be null; the fixed 0.4 keeps the bar at the same place in each picture.
        if (c->heldProgressHUD()) c->heldProgressHUD()->setProgress(0.4f);
        return static_cast<QWidget *>(c);
    };
}
