#include "listing/QVFolderListJob.h"

#include "jobs/QVListState.h"
#include "session/QVSingletonInterfaceManage.h"

QVFolderListJob::QVFolderListJob(QVNasPathInfoPtr folder, bool hidden, Lister lister, QObject *parent)
    : QVJob(parent), m_folder(std::move(folder)), m_hidden(hidden), m_lister(std::move(lister)) {}

void QVFolderListJob::doStart() {
    if (m_lister) {
        const MainPoster post = mainPoster();
        QVFolderListJob *self = this;  // touched only in `post`'s work, on main while running
        m_lister(m_folder, [post, self](int64_t code, const QList<QVFileInfoPtr> &entries) {
            post([self, code, entries] {
                self->m_entries = entries;
                self->finish(code);
            });
        });
        return;
    }
    // Before the SDK service has started the services throw: the listing fails as a request would.
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService())
        return finish(kQVNoResponseCode);
    nextPage();
}

void QVFolderListJob::nextPage() {
    const QVNasPathInfoPtr folder = m_folder;
    const int32_t start = m_start;
    const bool hidden = m_hidden;
    auto *page = new QVFilePageJob(
        [folder, start, hidden](QVJobDone done, std::function<void(qint64, qint64)>) {
            auto storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
            if (hidden)
                return storage->qvNasGetHideSpaceFileListByStartIndex(
                    start, QVSelectPathRules::kHiddenPageSize, folder, 4, std::move(done));
            return storage->qvNasGetFileListWithStartIndex(start, QVSelectPathRules::kPageSize, folder, 4,
                                                           std::move(done));
        },
        [](const QVNasResponseInfoPtr &r) { return QVFilePage::fromResponse(r); }, this);
    page->setTimeoutMs(QVListState::kPageTimeoutMs);
    m_page = page;
    connect(page, &QVJob::result, this, [this, page](qint64 code) {
        if (!isRunning()) return;
        if (code != kQVSuccessCode) return finish(code);
        const QVFilePage &p = page->batch();
        m_entries << p.folders << p.files;
        // The next page starts after what the device counted for this one (dot names it left out
        // included); the end is the total, or a page with nothing.
        m_start += p.count;
        if (p.count <= 0 || m_start >= p.totalCount) return finish(kQVSuccessCode);
        nextPage();
    });
    page->start();
}

void QVFolderListJob::doKill() {
    if (m_page) m_page->kill();
}
