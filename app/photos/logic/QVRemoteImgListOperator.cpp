/*
 * Fetches pictures into the cache folders through a bounded queue. The list drops duplicates,
 * starts a fetch or leaves it waiting, and gives a freed slot to the newest waiting request. A
 * fetch operator streams the body into a temporary file, has a worker decode it and rename it into
 * place, and reports back on the main queue. The list takes the operator off its running list
 * before it calls the requester's completion. An operator whose delegate is cleared counts as
 * released, and queued jobs hold it weakly, so late results go nowhere.
 */
#include "photos/logic/QVRemoteImgListOperator.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <algorithm>
#include <cstdio>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

namespace {

// Whether the file holds a picture that decodes (read fully: a cut body must not pass).
bool decodes(const QString &path) {
    // canRead() looks only at the start of the data, so the full read() at the end is what catches
    // a cut file. A picture of 4000 by 3000 is read at 1024 by 768, which saves memory.
    QImageReader reader(path);
    reader.setAutoTransform(false);
    if (!reader.canRead()) return false;
    const QSize size = reader.size();
    // Huge pictures are checked at a small scale: the decoder still walks the whole file.
    if (size.isValid() && size.width() > 2048 && size.height() > 0)
        reader.setScaledSize(size.scaled(1024, 1024, Qt::KeepAspectRatio));
    return !reader.read().isNull();
}

}  // namespace

// ---- one fetch ----

QVRemoteImgOperator::QVRemoteImgOperator(QNetworkAccessManager *network) : m_network(network) {}

// The request is told to forget this object before it goes. A file already handed to the
// background check is not touched, because m_outHandle is empty by then.
QVRemoteImgOperator::~QVRemoteImgOperator() {
    m_delegate = nullptr;
    dropRequest();
    dropTempFile();
}

// The size is appended with "&", so the address must already carry a query: "f?id=7" with type 1
// becomes "f?id=7&THUMBNAIL=small".
QString QVRemoteImgOperator::urlForInfo(const QVNasImageDownInfo &info) {
    if (info.imagePath.isEmpty()) return {};
    if (info.type == 1) return info.imagePath + QStringLiteral("&THUMBNAIL=small");
    if (info.type == 2) return info.imagePath + QStringLiteral("&THUMBNAIL=median");
    return info.imagePath;
}

bool QVRemoteImgOperator::isExecuting() const {
    return m_request && m_request->isExecuting();
}

// Also serves the second try after a 503, so it first clears what an earlier attempt left: the
// temporary file and then the request. A false return means that no delegate call will follow, and
// the caller has to report the failure.
bool QVRemoteImgOperator::startDownloadNetworkImage() {
    if (!downloadInfo) return false;
    const QString url = urlForInfo(*downloadInfo);
    const QString name = downloadInfo->cacheName;
    // A cache name is a file name: nothing that leaves the folder.
    if (url.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return false;
    const QString folder = QVNasImageDownLibrary::cacheFolder(downloadInfo->type, downloadInfo->partition);
    m_targetPath = folder + QLatin1Char('/') + name;
    dropTempFile();
    // Made in the target folder itself, so that the later rename stays within one file system and
    // can replace the old picture in one step.
    m_outHandle = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.part-XXXXXX"));
    // The file has to outlive its handle: the handle is closed before the worker reads the file by
    // name. Removing it is therefore up to dropTempFile or the worker.
    m_outHandle->setAutoRemove(false);
    m_writeFailed = false;
    if (!m_outHandle->open()) {
        m_outHandle.reset();
        return false;
    }
    dropRequest();
    m_request = new QVImageDownloadRequest(url, m_network);
    m_request->setDelegate(this);
    m_request->start();
    return true;
}

void QVRemoteImgOperator::downRequestWithDataDidReceivedProgress(QVHTTPRequest *, const QByteArray &data,
                                                                 float progress) {
    // A short write, as on a full disk, is only remembered here; the transfer runs on and is
    // turned into a failure at its end.
    if (m_outHandle && m_outHandle->write(data) != data.size()) m_writeFailed = true;
    if (downloadInfo && downloadInfo->type != 1 && m_delegate)
        m_delegate->setImgDownloadWithOperatorWithProgress(this, progress);
}

void QVRemoteImgOperator::downRequestDidSucceedWithResult(QVHTTPRequest *) {
    // An empty body counts as a failure too. The flush comes before the close so that a late write
    // error still shows in the result.
    const bool ok = m_outHandle && !m_writeFailed && m_outHandle->size() > 0 && m_outHandle->flush();
    if (m_outHandle) m_outHandle->close();
    if (!ok) {
        QVB_LOG_ERROR(QStringLiteral("download ended without a picture: %1")
                          .arg(QVRedactedAddress(downloadInfo ? downloadInfo->imagePath : QString())));
        dropTempFile();
        if (m_delegate) m_delegate->remoteImgOperImgFailedWithOperator(this);
        return;
    }
    processImageToCache();
}

void QVRemoteImgOperator::processImageToCache() {
    const QString temp = m_outHandle->fileName();
    m_outHandle.reset();  // closed; the file is the background job's now
    const QString target = m_targetPath;
    // Weak, so that the worker neither prolongs the operator's life nor destroys it on its own
    // thread; it is locked only on the main queue. weak_from_this() needs an operator held by a
    // shared_ptr, as startRecord makes it.
    std::weak_ptr<QVRemoteImgOperator> weak = weak_from_this();
    plat::WorkPool::global().async([temp, target, weak] {
        // This runs to its end even if the fetch is released meanwhile: a good picture still
        // reaches the cache, and just the report is dropped.
        bool ok = decodes(temp);
        // Renamed over the cached file, so that a reader sees the old picture or the new one, whole.
        if (ok)
            ok = std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
        if (!ok) QFile::remove(temp);
        plat::MainQueue::post([weak, ok] {
            const auto self = weak.lock();
            if (!self || !self->m_delegate) return;
            if (ok)
                self->m_delegate->remoteImgOperImgSuccessWithOperator(self.get());
            else
                self->m_delegate->remoteImgOperImgFailedWithOperator(self.get());
        });
    });
}

void QVRemoteImgOperator::downRequestDidFailWithError(QVHTTPRequest *, const QVRequestError &error) {
    dropTempFile();
    QVB_LOG_ERROR(QStringLiteral("download failed (%1): %2")
                      .arg(error.code)
                      .arg(QVRedactedAddress(downloadInfo ? downloadInfo->imagePath : QString())));
    // One more try per operator, as the flag is never reset. The domain is compared as well
    // because network-layer codes are numbers on another scale. No delegate call is made here, so
    // the operator keeps its slot in the list during the second try.
    if (error.code == 503 && error.domain == QLatin1String(kQVDownloadErrorDomain) && !m_isAfreshRequest) {
        m_isAfreshRequest = true;
        // The request that failed is still on the stack: start the second one from the event loop.
        std::weak_ptr<QVRemoteImgOperator> weak = weak_from_this();
        plat::MainQueue::post([weak] {
            const auto self = weak.lock();
            // A cleared delegate means that the list released the operator while this call was
            // queued, so nothing is started again.
            if (!self || !self->m_delegate) return;
            if (!self->startDownloadNetworkImage())
                self->m_delegate->remoteImgOperImgFailedWithOperator(self.get());
        });
        return;
    }
    if (m_delegate) m_delegate->remoteImgOperImgFailedWithOperator(this);
}

// Makes no delegate call and does not touch completion; what the requester hears is up to the
// list.
void QVRemoteImgOperator::cancelRequest() {
    dropRequest();
    dropTempFile();
}

void QVRemoteImgOperator::dropRequest() {
    if (!m_request) return;
    QVImageDownloadRequest *r = m_request;
    m_request = nullptr;
    // Cleared before cancel(), which would otherwise report code -1 straight back into
    // downRequestDidFailWithError.
    r->setDelegate(nullptr);
    r->cancel();
    r->deleteLater();
}

void QVRemoteImgOperator::dropTempFile() {
    if (!m_outHandle) return;
    // The name is read while the handle still exists; with auto-removal off, the file has to be
    // deleted by hand.
    const QString name = m_outHandle->fileName();
    m_outHandle->close();
    m_outHandle.reset();
    QFile::remove(name);
}

// ---- the queue ----

QVRemoteImgListOperator::QVRemoteImgListOperator(QList<QNetworkAccessManager *> networks)
    : m_networks(std::move(networks)) {
    if (m_networks.isEmpty()) {
        // Qt opens at most six connections per host and manager: two managers carry ten fetches.
        for (int i = 0; i < 2; ++i) m_ownNetworks.append(new QNetworkAccessManager);
        m_networks = m_ownNetworks;
    }
}

QVRemoteImgListOperator::~QVRemoteImgListOperator() {
    // Silent: running fetches are cancelled and waiting requests dropped without a call.
    for (Running &r : m_running) {
        r.op->setProgressDelegate(nullptr);
        r.op->downloadInfo.reset();
        r.op->completion = nullptr;
        r.op->cancelRequest();
    }
    m_running.clear();
    m_waiting.clear();
    // Last, because cancelling a fetch still disconnects its request from the manager. Managers
    // passed in by the caller are not in this list and stay.
    qDeleteAll(m_ownNetworks);
}

void QVRemoteImgListOperator::getRemoteImgByInfo(const QVNasImageDownInfoPtr &info,
                                                 QVNasImageDownCompletion completion) {
    if (!info) return;
    if (info->imagePath.isEmpty()) {
        // Nothing to fetch: a failure, and no slot taken.
        plat::MainQueue::post([info, completion = std::move(completion)] {
            if (completion) completion(info, 0.0f);
        });
        return;
    }
    // Set before the duplicate checks, so even a dropped request changes the limit. With ten
    // thumbnails running, a type 2 request lowers it to 1 and waits until the running count has
    // fallen to 0, unless a newer thumbnail request raises the limit again.
    m_limit = info->type == 1 ? 10 : 1;
    const void *owner = info->owner;
    // Compared by the bare address without the size suffix, so another size of the same picture
    // counts as the same request.
    for (const Running &r : m_running)
        if (r.url == info->imagePath && r.owner == owner) return;
    for (const Record &w : m_waiting)
        if (w.info->imagePath == info->imagePath && w.info->owner == owner) return;
    Record record{info, std::move(completion)};
    if (m_running.size() < m_limit || info->type == 4) {
        startRecord(std::move(record));
        return;
    }
    for (const Record &w : m_waiting)
        if (w.info->cacheName == info->cacheName && w.info->owner == owner) return;
    m_waiting.append(std::move(record));
}

void QVRemoteImgListOperator::startRecord(Record record) {
    // The manager with the fewest fetches, so that none waits for one of its six connections.
    QNetworkAccessManager *network = m_networks.first();
    // -1 makes the first manager win the first comparison; after that only a strictly smaller
    // count replaces it. With 5 and 4 fetches running, the second manager is taken.
    qsizetype fewest = -1;
    for (QNetworkAccessManager *n : m_networks) {
        const qsizetype c = std::count_if(m_running.begin(), m_running.end(),
                                          [n](const Running &r) { return r.op->network() == n; });
        if (fewest < 0 || c < fewest) {
            fewest = c;
            network = n;
        }
    }
    auto op = std::make_shared<QVRemoteImgOperator>(network);
    op->completion = std::move(record.completion);
    op->downloadInfo = record.info;
    // Listed before the start, so that the slot is counted at once and a failed start finds its
    // entry to remove.
    m_running.append({record.info->imagePath, record.info->owner, op});
    op->setProgressDelegate(this);
    if (!op->startDownloadNetworkImage()) {
        // Nothing could start: the request fails and frees its slot, from the event loop.
        std::weak_ptr<QVRemoteImgOperator> weak = op;
        // The captured list pointer is used only while the operator still names this list as its
        // delegate; release and the list's destructor both clear that link first.
        plat::MainQueue::post([this, weak] {
            if (const auto self = weak.lock(); self && self->getProgressDelegate() == this)
                remoteImgOperImgFailedWithOperator(self.get());
        });
    }
}

void QVRemoteImgListOperator::remoteImgOperImgSuccessWithOperator(QVRemoteImgOperator *op) {
    finish(op, 1.0f);
}

void QVRemoteImgListOperator::remoteImgOperImgFailedWithOperator(QVRemoteImgOperator *op) {
    finish(op, 0.0f);
}

void QVRemoteImgListOperator::setImgDownloadWithOperatorWithProgress(QVRemoteImgOperator *op,
                                                                     float progress) {
    // Lets through fractions only: an unknown length gives a negative value, and 1.0 is kept for a
    // picture that is in the cache. So 500 of 1000 bytes is passed on as 0.5, while the last
    // chunk's 1.0 is not.
    if (progress > 0.0f && progress < 1.0f && op->completion && op->downloadInfo)
        op->completion(op->downloadInfo, progress);
}

void QVRemoteImgListOperator::finish(QVRemoteImgOperator *op, float progress) {
    // Copied, because removeOperator clears both fields on the operator before the completion is
    // called.
    const QVNasImageDownCompletion completion = op->completion;
    const QVNasImageDownInfoPtr info = op->downloadInfo;
    if (!completion || !info) return;
    // Off the list first, so that a completion that queues again sees the slot free.
    removeOperator(op);
    completion(info, progress);
}

void QVRemoteImgListOperator::removeOperator(QVRemoteImgOperator *op) {
    for (qsizetype i = 0; i < m_running.size(); ++i) {
        if (m_running[i].op.get() != op) continue;
        // Keeps the operator alive after its entry is gone; it is usually the caller further up
        // the stack.
        QVRemoteImgOperatorPtr held = m_running[i].op;
        m_running.removeAt(i);
        release(std::move(held));
        break;
    }
    // Requests are appended, so the last one is the newest. It takes the slot before finish calls
    // the completion, ahead of whatever that completion asks for.
    if (m_running.size() < m_limit && !m_waiting.isEmpty()) startRecord(m_waiting.takeLast());
}

void QVRemoteImgListOperator::release(QVRemoteImgOperatorPtr op) {
    // The delegate goes first, so that a result still on its way from the worker or a queued retry
    // finds nobody to report to.
    op->setProgressDelegate(nullptr);
    op->downloadInfo.reset();
    op->completion = nullptr;
    op->cancelRequest();
    // It may be calling us now: it goes away from the event loop.
    plat::MainQueue::post([op = std::move(op)]() mutable { op.reset(); });
}

void QVRemoteImgListOperator::closeRemoveAllRequest() {
    closeRemoveWhere([](const void *) { return true; });
}

// The owner is only compared as a pointer, never dereferenced, so it may already be gone; null
// matches the requests made without an owner.
void QVRemoteImgListOperator::closeRemoveRequestsOf(const void *owner) {
    closeRemoveWhere([owner](const void *of) { return of == owner; });
}

// Both lists are split and put back before anything is released or called, so a completion that
// queues or closes again works on settled lists. With A, B and C waiting and A and C matching, B
// stays and may start, then C and A get 0 in that order.
void QVRemoteImgListOperator::closeRemoveWhere(const std::function<bool(const void *owner)> &matches) {
    QList<Record> waiting, keptWaiting;
    for (Record &w : m_waiting) (matches(w.info->owner) ? waiting : keptWaiting).append(std::move(w));
    m_waiting = std::move(keptWaiting);
    QList<Running> running, keptRunning;
    for (Running &r : m_running) (matches(r.owner) ? running : keptRunning).append(std::move(r));
    m_running = std::move(keptRunning);
    for (qsizetype i = running.size() - 1; i >= 0; --i) release(running[i].op);
    // The slots freed go to the other owners' waiting requests.
    while (m_running.size() < m_limit && !m_waiting.isEmpty()) startRecord(m_waiting.takeLast());
    for (qsizetype i = waiting.size() - 1; i >= 0; --i)
        if (waiting[i].completion) waiting[i].completion(waiting[i].info, 0.0f);
}

void QVImageDownLibrary::install() {
    // A static, so a repeated call installs the same library again. It is never deleted, which
    // fits the installed pointer, as that does not own it.
    static auto *const library = new QVImageDownLibrary;  // lives for the process
    QVNasImageDownLibrary::setShareImageDownloadLibrary(library);
}
