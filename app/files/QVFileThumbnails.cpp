/*
 * Gives out thumbnails without blocking the caller: a miss in QPixmapCache registers a look under
 * the entry's key and hands the disk work to a worker. The worker posts its result to the main
 * queue, where answered files it as a pixmap, as unreadable or as absent. Rows that asked
 * meanwhile wait as callbacks on the look or on the absent record. forget undoes an earlier answer
 * when a new file arrives. The member tables have no lock, so they must be used on the main thread
 * only.
 */
#include "files/QVFileThumbnails.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QPixmapCache>
#include <QPointer>
#include <atomic>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "tools/QVFileManager.h"

QVFileThumbnails &QVFileThumbnails::shared() {
    static QVFileThumbnails t;
    return t;
}

namespace {
constexpr int kWaitersKept = 16;  // rows of one name repainted at most (one list draws it once)
// Atomic because workers read it while another thread may exchange it.
std::atomic<QVFileThumbnails::LookObserver> g_lookObserver{nullptr};

// Counts from the first call, so only differences between two values mean anything.
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The disk looks, on a worker: whether the cache file is there.
bool cacheFileExists(const QString &path) {
    const bool there = QVFileManager::isExistsFile(path);
    if (const auto observe = g_lookObserver.load()) observe();
    return there;
}

// The cache file decoded and brought to thumbnail size; null when unreadable.
QImage decoded(const QString &path) {
    QImageReader reader(path);
    // Must be set before read: an image that needs more memory then fails to load and comes back
    // null.
    reader.setAllocationLimit(QVFileThumbnails::kAllocationLimitMb);
    QImage image = reader.read();
    // Only ever shrinks: 1024 by 512 becomes 256 by 128, while 200 by 100 stays as it is.
    if (!image.isNull() && (image.width() > 256 || image.height() > 256))
        image = image.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (const auto observe = g_lookObserver.load()) observe();
    return image;
}

// Empty callbacks are dropped here, which lets tell call each one unchecked. Callbacks past the
// sixteenth are dropped too.
void keepWaiter(std::vector<std::function<void()>> &waiters, std::function<void()> ready) {
    if (ready && waiters.size() < kWaitersKept) waiters.push_back(std::move(ready));
}

void tell(const std::vector<std::function<void()>> &waiters) {
    for (const auto &w : waiters) w();
}
}  // namespace

QVFileThumbnails::LookObserver QVFileThumbnails::setLookObserverForTests(LookObserver observer) {
    return g_lookObserver.exchange(observer);
}

QString QVFileThumbnails::keyFor(QVFileInfo &e) {
    return QStringLiteral("qv-thumb:") + e.cacheName();
}

bool QVFileThumbnails::isDecoded(QVFileInfo &e) {
    QPixmap pm;
    return QPixmapCache::find(keyFor(e), &pm);
}

// The checks run from the cheapest answer to a new look, and every path but a cache hit returns a
// null pixmap. An evicted pixmap simply leads to a new look.
QPixmap QVFileThumbnails::pixmapFor(QVFileInfo &e, std::function<void()> ready) {
    if (!hasThumbnails(e)) return {};
    const QString key = keyFor(e);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    // A file that failed to decode is not tried again until forget removes its key.
    if (m_unreadable.contains(key)) return {};
    if (const auto look = m_looks.find(key); look != m_looks.end()) {
        keepWaiter(look->waiters, std::move(ready));
        return {};
    }
    const qint64 now = monotonicMs();
    if (const auto absent = m_absent.find(key); absent != m_absent.end()) {
        // With since at 5000, a request at 6500 joins the waiters; at 7000 the difference is no
        // longer below 2000 and a new look starts.
        if (now - absent->since < kAbsentForMs) {
            keepWaiter(absent->waiters, std::move(ready));
            return {};
        }
        m_absent.erase(absent);
    }
    // The record must exist before the answer comes, since answered ignores keys it does not find.
    // It also makes later requests join this look instead of starting another.
    Look &look = m_looks[key];
    look.path = e.thumbnail_path();
    keepWaiter(look.waiters, std::move(ready));
    startLook(key, look.path);
    return {};
}

bool QVFileThumbnails::isLookingAt(QVFileInfo &e) const {
    return m_looks.contains(keyFor(e));
}

// Key and path are copied into the task, so it holds nothing of the tables. A QImage crosses the
// threads, as a QPixmap belongs to the GUI thread.
void QVFileThumbnails::startLook(const QString &key, const QString &path) {
    plat::WorkPool::global().async([key, path] {
        const bool present = cacheFileExists(path);
        QImage image = present ? decoded(path) : QImage();
        plat::MainQueue::post([key, present, image = std::move(image)]() mutable {
            shared().answered(key, present, std::move(image));
        });
    });
}

void QVFileThumbnails::answered(const QString &key, bool present, QImage image) {
    const auto it = m_looks.find(key);
    if (it == m_looks.end()) return;
    if (it->stale) {
        // A file arrived while the worker looked: look again, for the same rows.
        it->stale = false;
        // The record stays in m_looks during the second look, and its cleared flag can be set
        // again by yet another arrival.
        startLook(key, it->path);
        return;
    }
    // Taken out before any waiter runs: a waiter may ask for the same key again and change the
    // table.
    const Look look = std::move(*it);
    m_looks.erase(it);
    if (!present) {
        if (m_absent.size() >= 8192) m_absent.clear();  // stale answers, from rows long gone
        Absent &absent = m_absent[key];
        absent.since = monotonicMs();
        // Kept, not called: these rows have nothing new to show until forget runs them.
        for (const auto &w : look.waiters) keepWaiter(absent.waiters, w);
        return;  // the row shows its icon already
    }
    if (image.isNull())
        m_unreadable.insert(key);
    else
        QPixmapCache::insert(key, QPixmap::fromImage(image));
    tell(look.waiters);
}

void QVFileThumbnails::findMissing(const QList<QVFileInfoPtr> &entries, QObject *context,
                                   std::function<void(const QList<bool> &)> answer) {
    QStringList paths;
    paths.reserve(entries.size());
    // Paths are read from the entries here, so the worker handles strings only. A null entry gives
    // an empty path, which counts as missing and keeps the flags in step: A, null, B with only A's
    // file present gives false, true, true.
    for (const QVFileInfoPtr &e : entries) paths.append(e ? e->thumbnail_path() : QString());
    // A null context leaves the guard null, and the answer is then never delivered.
    QPointer<QObject> guard(context);
    plat::WorkPool::global().async([paths = std::move(paths), guard, answer = std::move(answer)]() mutable {
        QList<bool> missing;
        missing.reserve(paths.size());
        for (const QString &p : paths) missing.append(p.isEmpty() || !cacheFileExists(p));
        // The pointer is read on main only.
        plat::MainQueue::post(
            [guard = std::move(guard), answer = std::move(answer), missing = std::move(missing)] {
                if (guard) answer(missing);
            });
    });
}

// The name must equal the entry's cacheName(), because the key is built the same way as in keyFor.
void QVFileThumbnails::forget(const QString &cacheName) {
    const QString key = QStringLiteral("qv-thumb:") + cacheName;
    QPixmapCache::remove(key);
    m_unreadable.remove(key);
    // A running look is marked, not removed, so its waiters survive and answered looks again.
    if (const auto look = m_looks.find(key); look != m_looks.end()) look->stale = true;
    if (const auto absent = m_absent.find(key); absent != m_absent.end()) {
        const std::vector<std::function<void()>> waiters = std::move(absent->waiters);
        // Erased before the waiters run; otherwise a repaint would meet the old "none" and wait
        // once more.
        m_absent.erase(absent);
        tell(waiters);
    }
}
