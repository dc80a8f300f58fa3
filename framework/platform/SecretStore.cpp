#include "platform/SecretStore.h"

#include <pthread.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <future>
#include <thread>

#include "platform/Log.h"

namespace plat {

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<SecretStore> g_shared;
}  // namespace

SecretStore &SecretStore::shared() {
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) g_shared = std::make_shared<KeychainSecretStore>(QStringLiteral("qvnas"));
    return *g_shared;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(store);
}

// --- memory ---

bool InMemorySecretStore::save(const QString &key, const QByteArray &value) {
    std::lock_guard lock(m_mutex);
    m_items.insert(key, value);
    return true;
}

std::optional<QByteArray> InMemorySecretStore::load(const QString &key) {
    std::lock_guard lock(m_mutex);
    const auto it = m_items.constFind(key);
    if (it == m_items.constEnd()) return std::nullopt;
    return *it;
}

bool InMemorySecretStore::remove(const QString &key) {
    std::lock_guard lock(m_mutex);
    m_items.remove(key);
    return true;
}

QString InMemorySecretStore::fileFor(const QString &key) {
    return m_keyring.load() ? QString() : FileSecretStore().pathForKey(key);
}

// --- files ---

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::pathForKey(const QString &key) const {
    const QString folder =
        m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/secrets"
                           : m_folder;
    return folder + QLatin1Char('/') + QString::fromLatin1(key.toUtf8().toHex());
}

bool FileSecretStore::ensureFolder() const {
    const QString folder = QFileInfo(pathForKey(QStringLiteral("x"))).path();
    if (!QDir().mkpath(folder)) return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

bool FileSecretStore::save(const QString &key, const QByteArray &value) {
    std::lock_guard lock(m_mutex);
    if (!ensureFolder()) return false;
    QSaveFile f(pathForKey(key));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // before anything is written out
    f.write(value);
    return f.commit();
}

std::optional<QByteArray> FileSecretStore::load(const QString &key) {
    std::lock_guard lock(m_mutex);
    QFile f(pathForKey(key));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

bool FileSecretStore::remove(const QString &key) {
    std::lock_guard lock(m_mutex);
    const QString p = pathForKey(key);
    return !QFile::exists(p) || QFile::remove(p);
}

// --- keyring ---

// One thread with its own event loop runs every keychain job of the process; callers wait on a future. One
// for all stores and for the whole run: the keyring library keeps process-wide state that jobs on two
// threads (or on a second thread after the first ended) trip over. A plain thread, joined when it is
// stopped at exit (a QThread's own thread still runs for a while after wait() returns), so that nothing of
// it is left while the libraries' exit handlers run.
struct KeychainSecretStore::Worker {
    std::mutex mu;
    QObject *context = nullptr;  // on the thread while its loop runs
    QEventLoop *loop = nullptr;
    bool stopped = false;
    std::thread thread;
    std::future<void> ended;  // ready once the loop has returned

    static Worker &shared() {
        static auto *const w = new Worker;  // never destroyed: a store may ask after the statics are gone
        return *w;
    }
    // Posts `fn` to the thread's loop, starting the thread at the first job; false once stopped.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mu);
        if (stopped) return false;
        if (context == nullptr) start();
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        return true;
    }
    bool stop(int ms) {
        std::lock_guard lock(mu);
        stopped = true;
        if (!thread.joinable()) return true;
        if (context != nullptr) {
            QEventLoop *l = loop;
            QMetaObject::invokeMethod(
                context, [l] { l->quit(); }, Qt::QueuedConnection);
            context = nullptr;
            loop = nullptr;
        }
        if (ended.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) return false;
        thread.join();
        return true;
    }

  private:
    void start() {
        auto ready = std::make_shared<std::promise<std::pair<QObject *, QEventLoop *>>>();
        auto made = ready->get_future();
        auto end = std::make_shared<std::promise<void>>();
        ended = end->get_future();
        thread = std::thread([ready, end] {
            pthread_setname_np(pthread_self(), "qv-keychain");
            {
                QObject here;
                QEventLoop loop;
                ready->set_value({&here, &loop});
                loop.exec();
                // Jobs that had not run end here: their callers see an unfinished job.
            }
            end->set_value();
        });
        std::tie(context, loop) = made.get();
    }
};

bool KeychainSecretStore::stopWorker(int ms) {
    return Worker::shared().stop(ms);
}

namespace {

struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

enum class Op { Write, Read, Delete };

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, int timeoutMs, QString fileFolder)
    : m_service(std::move(service)),
      m_timeoutMs(timeoutMs),
      m_worker(&Worker::shared()),
      m_files(std::move(fileFolder)) {}

KeychainSecretStore::~KeychainSecretStore() = default;

namespace {

// Runs one job on the worker; nullopt when it did not finish in time.
template <typename Worker>
std::optional<JobResult> runJob(Worker &worker, const QString &service, Op op, const QString &key,
                                const QByteArray &value, int timeoutMs) {
    auto promise = std::make_shared<std::promise<JobResult>>();
    std::future<JobResult> done = promise->get_future();
    const bool posted = worker.post([promise, service, op, key, value] {
        QKeychain::Job *job = nullptr;
        if (op == Op::Write) {
            auto *w = new QKeychain::WritePasswordJob(service);
            w->setBinaryData(value);
            job = w;
        } else if (op == Op::Read) {
            job = new QKeychain::ReadPasswordJob(service);
        } else {
            job = new QKeychain::DeletePasswordJob(service);
        }
        job->setKey(key);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [promise, op](QKeychain::Job *j) {
            JobResult r;
            r.error = j->error();
            if (op == Op::Read && r.error == QKeychain::NoError)
                r.data = static_cast<QKeychain::ReadPasswordJob *>(j)->binaryData();
            promise->set_value(r);
        });
        job->start();
    });
    if (!posted) return std::nullopt;  // at exit, after the thread ended
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return std::nullopt;
    try {
        return done.get();
    } catch (const std::future_error &) {  // the thread was stopped before the job ran
        return std::nullopt;
    }
}

bool unusable(const std::optional<JobResult> &r) {
    return !r || r->error == QKeychain::NoBackendAvailable || r->error == QKeychain::OtherError;
}

}  // namespace

bool KeychainSecretStore::save(const QString &key, const QByteArray &value) {
    m_asked = true;
    if (!m_fallback.load()) {
        const auto r = runJob(*m_worker, m_service, Op::Write, key, value, m_timeoutMs);
        if (!unusable(r)) return r->error == QKeychain::NoError;
        Log::write(LogLevel::Info, "QV_APP", __FILE__, __LINE__, __func__,
                   QStringLiteral("keyring unusable, secrets go to files from now on"));
        m_fallback = true;
    }
    return m_files.save(key, value);
}

std::optional<QByteArray> KeychainSecretStore::load(const QString &key) {
    m_asked = true;
    if (!m_fallback.load()) {
        const auto r = runJob(*m_worker, m_service, Op::Read, key, {}, m_timeoutMs);
        if (!unusable(r)) {
            if (r->error == QKeychain::NoError) return r->data;
            // Saved while the keyring was unusable (an earlier session): the file still holds it.
            return r->error == QKeychain::EntryNotFound ? m_files.load(key) : std::nullopt;
        }
        Log::write(LogLevel::Info, "QV_APP", __FILE__, __LINE__, __func__,
                   QStringLiteral("keyring unusable, secrets go to files from now on"));
        m_fallback = true;
    }
    return m_files.load(key);
}

bool KeychainSecretStore::keepsInKeyring() {
    // Nothing has asked the keyring yet: a read of an item nobody writes tells whether it answers.
    if (!m_fallback.load() && !m_asked.exchange(true)) load(QStringLiteral("qvnas.keyring-probe"));
    return !m_fallback.load();
}

bool KeychainSecretStore::remove(const QString &key) {
    m_asked = true;
    if (!m_fallback.load()) {
        const auto r = runJob(*m_worker, m_service, Op::Delete, key, {}, m_timeoutMs);
        if (!unusable(r)) {
            const bool removed = r->error == QKeychain::NoError || r->error == QKeychain::EntryNotFound;
            return m_files.remove(key) && removed;  // a copy from a fallback session goes too
        }
        m_fallback = true;
    }
    return m_files.remove(key);
}

}  // namespace plat
