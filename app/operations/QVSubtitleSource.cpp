/*
 * Turns a movie's file list into subtitle models in two stages. snapshot() picks the matching
 * entries and copies what is needed into plain items; load() takes those to a pool worker, fetches
 * them one after another, decodes each through textOf() and posts the models to the main queue.
 * The fetcher is one process-wide function guarded by a mutex, with httpFetch() used when none is
 * set. A file that cannot be fetched keeps its model, with null text.
 */
#include "operations/QVSubtitleSource.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <mutex>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "players/logic/QVSubtitleParser.h"

namespace {

std::mutex g_mu;
QVSubtitleSource::Fetcher g_fetcher;

// A plain GET on this worker thread, stopped once more than `maxBytes` have come in.
std::optional<QByteArray> httpFetch(const QString &address, qint64 maxBytes) {
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = manager.get(request);
    QByteArray body;
    // The reply works through signals, so a local event loop runs here and blocks the worker until
    // the reply has finished.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Leaves room for one byte over the cap; that byte tells a file that is too large from one
        // exactly at the limit. With a cap of 2,097,152, that many bytes pass and 2,097,153 abort
        // the reply.
        body += reply->read(maxBytes + 1 - body.size());
        if (body.size() > maxBytes) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Picks up bytes still unread when the reply finished; past the cap nothing more is wanted.
    if (body.size() <= maxBytes) body += reply->read(maxBytes + 1 - body.size());
    const bool cut = body.size() > maxBytes;
    // Our own abort also shows up as an error. It is accepted only when the cap was passed; a
    // reply cancelled with fewer bytes counts as failed.
    const bool ok = reply->error() == QNetworkReply::NoError ||
                    (cut && reply->error() == QNetworkReply::OperationCanceledError);
    delete reply;
    if (!ok) return std::nullopt;
    return body;
}

}  // namespace

std::optional<uint64_t> QVSubtitleSource::subtitleType(const QString &name) {
    const int dot = name.lastIndexOf('.');
    // Rejects a name without a dot (-1) and one whose only dot comes first (0), so ".srt" is no
    // subtitle.
    if (dot <= 0) return std::nullopt;
    const QString ext = name.mid(dot + 1);
    if (ext == QLatin1String("srt") || ext == QLatin1String("SRT")) return 0;
    if (ext == QLatin1String("ass") || ext == QLatin1String("ASS")) return 1;
    return std::nullopt;
}

QList<QVSubtitleSource::Item> QVSubtitleSource::snapshot(
    const QList<QVFileInfoPtr> &entries, const std::function<QString(const QVFileInfoPtr &)> &addressOf) {
    QList<Item> out;
    for (const QVFileInfoPtr &e : entries) {
        if (!e || e->isFolder) continue;
        const auto type = subtitleType(e->name);
        if (!type) continue;
        out.append({e->name, *type, addressOf ? addressOf(e) : QString()});
        // Counts the items taken, not the entries looked at.
        if (out.size() >= kMaxFiles) break;
    }
    return out;
}

void QVSubtitleSource::setFetcher(Fetcher fetcher) {
    std::lock_guard lock(g_mu);
    g_fetcher = std::move(fetcher);
}

QString QVSubtitleSource::textOf(const std::optional<QByteArray> &bytes) {
    // The extra byte httpFetch() lets through makes an oversized file fail here, so cut-off text
    // is never shown as whole.
    if (!bytes || bytes->size() > kMaxBytes) return {};
    return ZRSubtitleTextDecoder::decode(*bytes);
}

void QVSubtitleSource::load(const QList<Item> &items, ZRSubtitleCompleteBlock done) {
    Fetcher fetcher;
    {
        // Copied under the lock and called outside it, so a slow fetch does not block
        // setFetcher(), and one load keeps the same fetcher throughout.
        std::lock_guard lock(g_mu);
        fetcher = g_fetcher;
    }
    plat::WorkPool::global().async([items, fetcher, done = std::move(done)] {
        QList<ZRSubtitleModelPtr> models;
        for (const Item &item : items) {
            auto m = std::make_shared<ZRSubtitleModel>();
            m->name = item.name;
            m->type = item.type;
            m->subtitleStr =
                textOf(fetcher ? fetcher(item.address, kMaxBytes) : httpFetch(item.address, kMaxBytes));
            models << m;
        }
        // Posted even for an empty list, and with true even if fetches failed; a failure shows
        // only as a model's null text.
        plat::MainQueue::post([models, done] {
            if (done) done(true, models);
        });
    });
}
