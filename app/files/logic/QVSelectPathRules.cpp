#include "files/logic/QVSelectPathRules.h"

#include <QSet>
#include <memory>

#include "model/QVNasFileListInfo.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonInterfaceManage.h"

QString QVSelectPathRules::normalized(const QString &path) {
    QString p = path.isEmpty() ? QStringLiteral("/") : path;
    if (!p.startsWith('/')) p.prepend('/');
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

bool QVSelectPathRules::isLegalTarget(const QList<QVFileInfoPtr> &entries, const QVNasPathInfoPtr &target) {
    if (!target) return false;
    const QString to = normalized(target->operatePath);
    for (const QVFileInfoPtr &e : entries) {
        if (!e || e->userId != target->operateBucketId) continue;
        const QString from = normalized(e->path);
        if (to == from) return false;
        if (to.startsWith(from == QStringLiteral("/") ? from : from + '/')) return false;
    }
    return true;
}

QStringList QVSelectPathRules::clashingNames(const QList<QVFileInfoPtr> &entries,
                                             const QList<QVFileInfoPtr> &listed) {
    QSet<QString> names;
    for (const QVFileInfoPtr &l : listed)
        if (l) names.insert(l->name);
    QStringList out;
    for (const QVFileInfoPtr &e : entries)
        if (e && names.contains(e->name)) out << e->name;
    return out;
}

namespace {

struct WholeListing : std::enable_shared_from_this<WholeListing> {
    QVNasPathInfoPtr folder;
    bool hidden = false;
    QVFolderListCompletion completion;
    QList<QVFileInfoPtr> entries;
    int32_t start = 0;

    void next() {
        auto self = shared_from_this();
        // A folder listing is answered on a worker thread: the pages are gathered, and the completion (which
        // fills the tree or checks names under the picker's widgets) runs, on the main thread.
        auto done = [self](const QVNasResponseInfoPtr &r) {
            plat::MainQueue::post([self, r] { self->reply(r); });
        };
        auto storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
        if (hidden)
            storage->qvNasGetHideSpaceFileListByStartIndex(start, QVSelectPathRules::kHiddenPageSize, folder,
                                                           4, std::move(done));
        else
            storage->qvNasGetFileListWithStartIndex(start, QVSelectPathRules::kPageSize, folder, 4,
                                                    std::move(done));
    }
    void reply(const QVNasResponseInfoPtr &r) {
        const auto page = r && r->responseCode == 0 ? r->responseData.value<QVNasFileListInfoPtr>() : nullptr;
        if (!page) {
            QVFolderListCompletion c = std::move(completion);
            if (c) c(r && r->responseCode != 0 ? r->responseCode : -1, {});
            return;
        }
        for (const QVNasFileInfoPtr &f : page->fileList) {
            auto app = std::dynamic_pointer_cast<QVFileInfo>(f);
            if (!app && f) app = QVFileInfo::shareFileInfo(f);
            if (app) entries << app;
        }
        // The next page starts after what the device counted for this one (dot names it left out
        // included); the end is the total, or a page with nothing.
        start += page->count;
        if (page->count <= 0 || start >= page->totalCount) {
            QVFolderListCompletion c = std::move(completion);
            if (c) c(0, entries);
            return;
        }
        next();
    }
};

}  // namespace

void QVSelectPathRules::listWholeFolder(const QVNasPathInfoPtr &folder, bool hidden,
                                        QVFolderListCompletion completion) {
    auto l = std::make_shared<WholeListing>();
    l->folder = folder;
    l->hidden = hidden;
    l->completion = std::move(completion);
    // Before the SDK service has started the services throw: the listing fails as a request would.
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
        QVFolderListCompletion c = std::move(l->completion);
        if (c) c(-1, {});
        return;
    }
    l->next();
}
