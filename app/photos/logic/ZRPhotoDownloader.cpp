#include "photos/logic/ZRPhotoDownloader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "photos/logic/QVHTTPRequest.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

ZRPhotoDownloader &ZRPhotoDownloader::shareSourceDonwnloader() {
    static auto *const downloader = new ZRPhotoDownloader;  // lives for the process
    return *downloader;
}

ZRPhotoDownloader::ZRPhotoDownloader(QNetworkAccessManager *network) : m_network(network) {
    if (!m_network) m_network = QVHTTPRequest::sharedNetwork();
}

ZRPhotoDownloader::~ZRPhotoDownloader() {
    for (Token &t : m_tokens)
        if (t.reply) {
            t.reply->disconnect();
            t.reply->abort();
            t.reply->deleteLater();
        }
}

void ZRPhotoDownloader::downLoadImageWithModel(const ZRFileModelPtr &model, Progress progress,
                                               Completion completion) {
    if (!model) return;
    if (!m_tokens.isEmpty()) cancelAllWithout(model->path);
    const QByteArray cached = ZRPhotoFileStore::sharePhotoManager().originImgDataWithFileModel(model);
    if (!cached.isEmpty()) {
        if (completion) completion(cached, std::nullopt);
        return;
    }
    if (m_downloadErrorFiles.contains(model->path)) {
        if (completion) completion({}, ZRDownloadError{QStringLiteral("下载失败过"), ZRDownloadErrorRefused});
        return;
    }
    m_tokens.append({m_nextId++, model, std::move(progress), std::move(completion), nullptr, {}, false});
    startNext();
}

namespace {
// The most a photo's body may take in memory (as a local picture read whole).
std::atomic<qint64> g_maxPhotoBytes{512ll << 20};
std::atomic<qint64> g_readPerTurn{1 << 20};
}  // namespace

void ZRPhotoDownloader::startNext() {
    for (const Token &t : m_tokens)
        if (t.reply) return;  // one at a time
    if (m_tokens.isEmpty()) return;
    Token &t = m_tokens.last();  // the newest first
    QNetworkRequest request(QUrl::fromEncoded(QVHTTPRequest::concatenatedURLWithPath(t.model->path).toUtf8(),
                                              QUrl::TolerantMode));
    request.setTransferTimeout(60000);
    QVB_LOG_DEBUG(QStringLiteral("photo fetch: %1").arg(QVRedactedAddress(t.model->path)));
    t.reply = m_network->get(request);
    const int id = t.id;
    QObject::connect(t.reply, &QNetworkReply::downloadProgress, t.reply,
                     [this, id](qint64 got, qint64 total) {
                         for (const Token &k : m_tokens)
                             if (k.id == id && k.progress) k.progress(progressFraction(got, total));
                     });
    // The body is kept as the chunks it came in and joined off main: copying a large photo into one array
    // on main, as it came, held main for tens of milliseconds (fresh pages for every megabyte). Reading
    // exactly what is there takes the reply's own chunk without a copy; when main was late and much has
    // come, a turn takes a share and the next turns the rest. A body past the cap is not held.
    QObject::connect(t.reply, &QNetworkReply::readyRead, t.reply, [this, id] { take(id); });
    QObject::connect(t.reply, &QNetworkReply::finished, t.reply, [this, id] { finished(id); });
}

void ZRPhotoDownloader::take(int id) {
    for (Token &k : m_tokens) {
        if (k.id != id || !k.reply) continue;
        k.takingLater = false;
        const qint64 share = g_readPerTurn;
        qint64 taken = 0;
        while (k.reply->bytesAvailable() > 0 && taken < share) {
            QByteArray chunk = k.reply->read(std::min(k.reply->bytesAvailable(), share - taken));
            if (chunk.isEmpty()) break;
            taken += chunk.size();
            k.bytes += chunk.size();
            k.chunks.append(std::move(chunk));
        }
        if (k.bytes > g_maxPhotoBytes) {
            k.tooLarge = true;
            k.chunks.clear();
            k.reply->abort();  // finishes it now: nothing of `k` is used after this
            return;
        }
        if (k.reply->bytesAvailable() > 0 && !k.takingLater) {
            k.takingLater = true;
            QTimer::singleShot(0, k.reply, [this, id] { take(id); });
        }
        return;
    }
}

void ZRPhotoDownloader::setMaxPhotoBytes(qint64 bytes) {
    g_maxPhotoBytes = bytes;
}

void ZRPhotoDownloader::setReadPerTurn(qint64 bytes) {
    g_readPerTurn = std::max<qint64>(bytes, 1);
}

void ZRPhotoDownloader::finished(int id) {
    const auto indexOf = [this, id] {
        for (qsizetype i = 0; i < m_tokens.size(); ++i)
            if (m_tokens[i].id == id) return i;
        return qsizetype(-1);
    };
    qsizetype at = indexOf();
    if (at < 0) return;
    // What is left of the body is taken a share a turn first (a finished reply keeps its data).
    if (const Token &k = m_tokens[at]; !k.tooLarge && k.reply && k.reply->error() == QNetworkReply::NoError &&
                                       k.reply->bytesAvailable() > 0) {
        take(id);  // may end the token (a body past the cap): found again
        if ((at = indexOf()) < 0) return;
        if (QNetworkReply *reply = m_tokens[at].reply; reply && reply->bytesAvailable() > 0) {
            QTimer::singleShot(0, reply, [this, id] { finished(id); });
            return;
        }
    }
    Token t = m_tokens.takeAt(at);
    QNetworkReply *reply = t.reply;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<ZRDownloadError> error;
    QList<QByteArray> chunks;
    if (t.tooLarge) {
        error = ZRDownloadError{QString::fromLatin1(ZRDownloadErrorDomain), -1};
        m_downloadErrorFiles.append(t.model->path);
    } else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError) {
        error = ZRDownloadError{QString::fromLatin1(ZRDownloadErrorDomain), ZRDownloadErrorTimedOut};
    } else if (reply->error() != QNetworkReply::NoError || status >= 400) {
        error = ZRDownloadError{QString::fromLatin1(ZRDownloadErrorDomain), status >= 400 ? status : -1};
        m_downloadErrorFiles.append(t.model->path);
    } else {
        chunks = std::move(t.chunks);
    }
    startNext();
    if (chunks.isEmpty()) {
        if (t.completion) t.completion({}, error);
        return;
    }
    // Stored off the main thread and handed over once the picture is on disk (saving it to Downloads copies
    // that file); the small thumbnail, which decodes the whole picture, is made after the hand-over so that
    // the page's own decode does not wait for it.
    const ZRFileModel model = *t.model;
    plat::WorkPool::global().async([model, chunks = std::move(chunks), completion = t.completion] {
        QByteArray data = chunks.size() == 1 ? chunks.front() : QByteArray();
        if (chunks.size() > 1) {
            qsizetype size = 0;
            for (const QByteArray &c : chunks) size += c.size();
            data.reserve(size);
            for (const QByteArray &c : chunks) data.append(c);
        }
        ZRPhotoFileStore &store = ZRPhotoFileStore::sharePhotoManager();
        store.cachePhotoWithPhotoStorgeName(model.storageName, ZRPhotoTypeOrigin, data);
        plat::MainQueue::post([data, completion] {
            if (completion) completion(data, std::nullopt);
        });
        store.cachePhotoWithPhotoStorgeName(model.storageName, ZRPhotoTypeSmall,
                                            ZRPhotoFileStore::smallThumbnailFromData(data));
    });
}

void ZRPhotoDownloader::cancelToken(Token t) {
    if (t.reply) {
        t.reply->disconnect();
        t.reply->abort();
        t.reply->deleteLater();
    }
    if (t.completion)
        plat::MainQueue::post([c = t.completion] {
            c({}, ZRDownloadError{QString::fromLatin1(ZRDownloadErrorDomain), ZRDownloadErrorCancelled});
        });
}

void ZRPhotoDownloader::cancelAllWithout(const QString &path) {
    for (qsizetype i = m_tokens.size() - 1; i >= 0; --i)
        if (m_tokens[i].model->path != path) cancelToken(m_tokens.takeAt(i));
    startNext();
}

void ZRPhotoDownloader::cancelAll() {
    while (!m_tokens.isEmpty()) cancelToken(m_tokens.takeLast());
}
