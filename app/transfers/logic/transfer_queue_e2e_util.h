// What the transfer queue's end-to-end tests share: the device emulator on 127.0.0.2 (with per-path
// faults and a record of the transfers it served), the client side (the real framework and SDK, signed in
// to the device) and the scheduler with its runs on the main thread, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "broker/broker_test_util.h"
#include "device.h"
#include "handlers.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "handlers_download.h"
#include "handlers_fileops.h"
#include "handlers_upload.h"
#include "operations/QVOperateDeleteManage.h"
#include "platform/WorkPool.h"
#include "service/QVNasStorageService.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

namespace queuee2e {

inline constexpr char kAuth[] = "auth-transfer-queue-e2e";
inline constexpr char kDeviceAddr[] = "127.0.0.2";

using apptest::spinUntil;
using fwtest::answerOf;
using fwtest::broker;

enum class Fault { JsonError, Drop };

// `n` bytes from a generator seeded with `seed`, written to `path` (folders made).
inline void writeRandom(const QString &path, qint64 n, int seed) {
    QDir().mkpath(QFileInfo(path).path());
    std::mt19937 gen(static_cast<unsigned>(seed));
    QByteArray bytes(n, Qt::Uninitialized);
    for (char &c : bytes) c = static_cast<char>(gen());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), n);
}

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray sha256Of(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

inline void expectSame(const QString &from, const QString &to) {
    ASSERT_TRUE(QFileInfo::exists(to)) << to.toStdString();
    EXPECT_EQ(QFileInfo(from).size(), QFileInfo(to).size()) << to.toStdString();
    EXPECT_EQ(sha256Of(from), sha256Of(to)) << to.toStdString();
}

// Every file under `dir`, relative to it, sorted.
inline QStringList filesUnder(const QString &dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The device: the emulator serving `root` on 127.0.0.2, its download (106), upload (107) and upload check
// (108) handlers wrapped so that a test can fail named paths and see which paths were sent and checked.
class EmulatedDevice {
  public:
    explicit EmulatedDevice(const std::string &root) : dev(root, kDeviceAddr) {
        auto users = qvemu::install_device_user_handlers(dev);
        users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
        qvemu::install_device_handlers(dev);
        qvemu::install_file_type_handlers(dev);
        qvemu::install_listing_handlers(dev);
        qvemu::install_upload_handlers(dev);
        admin = qvemu::install_admin_handlers(dev);
        download = std::make_shared<qvemu::DownloadScript>();
        qvemu::install_download_handler(dev, download);
        qvemu::install_fileop_handlers(dev, {.stream_copy = true, .chunk_interval_ms = 2, .end_status = 2});
        for (int cmd : {106, 107, 108}) wrap(cmd);
    }
    ~EmulatedDevice() { dev.stop(); }

    bool start() { return dev.start(); }
    void fail(int cmd, const QString &path, Fault f) {
        std::lock_guard lk(state->mu);
        state->faults[{cmd, path.toStdString()}] = f;
    }
    void clearFaults() {
        std::lock_guard lk(state->mu);
        state->faults.clear();
        state->cutUploadsEvery = 0;
        download->cut_every = 0;
    }
    // The first request of every `n`-th file (in the order first asked) is cut half-way, as a connection
    // lost mid-file; its next request goes through. Downloads and uploads.
    void cutEvery(int n) {
        download->cut_every = n;
        std::lock_guard lk(state->mu);
        state->cutUploadsEvery = n;
    }
    uint64_t uploadCuts() const {
        std::lock_guard lk(state->mu);
        return state->uploadCuts;
    }
    // "<cmd> <path>" of every 106 and 107 request, in order.
    QStringList sent() const {
        std::lock_guard lk(state->mu);
        return state->sent;
    }
    // The path of every upload check (108) served, in order.
    QStringList checks() const {
        std::lock_guard lk(state->mu);
        return state->checks;
    }
    uint64_t peak(int cmd) const {
        const auto c = dev.counters();
        const auto it = c.in_flight_peak_by_cmd.find(cmd);
        return it == c.in_flight_peak_by_cmd.end() ? 0 : it->second;
    }

    qvemu::Device dev;
    std::shared_ptr<qvemu::AdminState> admin;
    std::shared_ptr<qvemu::DownloadScript> download;

  private:
    struct State {
        mutable std::mutex mu;
        std::map<std::pair<int, std::string>, Fault> faults;
        QStringList sent;
        QStringList checks;
        int cutUploadsEvery = 0;
        std::set<std::string> uploadPaths;
        uint64_t uploadCuts = 0;
    };
    void wrap(int cmd) {
        qvemu::Handler inner = dev.handler(cmd);
        dev.set_handler(cmd, [inner, cmd, st = state](qvemu::Device &d, const qvemu::Request &req) {
            const std::string path = qvemu::arg_str(req, "path");
            std::optional<Fault> f;
            bool cut = false;
            {
                std::lock_guard lk(st->mu);
                if (cmd == 108)
                    st->checks << QString::fromStdString(path);
                else
                    st->sent << QStringLiteral("%1 %2").arg(cmd).arg(QString::fromStdString(path));
                if (auto it = st->faults.find({cmd, path}); it != st->faults.end()) f = it->second;
                if (cmd == 107 && st->cutUploadsEvery > 0 && st->uploadPaths.insert(path).second &&
                    st->uploadPaths.size() % static_cast<size_t>(st->cutUploadsEvery) == 0) {
                    cut = true;
                    ++st->uploadCuts;
                }
            }
            if (cut && req.read_body) {
                // Half the body read, then the connection ends without an answer.
                std::vector<char> scratch(64 * 1024);
                uint64_t left = req.body_length / 2;
                while (left > 0) {
                    const size_t got =
                        req.read_body(scratch.data(), std::min<uint64_t>(left, scratch.size()));
                    if (got == 0) break;
                    left -= got;
                }
                f = Fault::Drop;
            }
            if (!f) return inner(d, req);
            qvemu::Reply r;
            if (*f == Fault::JsonError) {
                r.error = 10008;
            } else {
                r.raw_writer = [](int) { return false; };  // the connection ends without an answer
            }
            return r;
        });
    }
    std::shared_ptr<State> state = std::make_shared<State>();
};

// The client: the SDK's service started and the device signed in, through the real framework.
inline bool clientUp() {
    const auto start =
        answerOf([](auto d) { return broker().qvNasStartServiceWithGatewayIp("127.0.0.1", d); });
    if (!start || start->responseCode != 0) return false;
    const auto login =
        answerOf([](auto d) { return broker().qvNasLoginDeviceWithAuthCode(kAuth, kDeviceAddr, d); });
    return login && login->responseCode == 0;
}
inline void clientDown() {
    answerOf([](auto d) { return broker().qvNasLogoutDeviceWithCompletion(d); });
    answerOf([](auto d) { return broker().qvNasStopServiceWithCompletion(d); });
    plat::WorkPool::global().waitForDone(10000);
}

using transfertest::QuietBox;

inline QVOperateTransportManage &m() {
    return QVOperateTransportManage::shareTransportInstance();
}

// The scheduler of a signed-in account `code`, its runs talking to the device through `storage`.
inline void schedulerUp(const QString &code, const QVNasStorageServicePtr &storage) {
    m().quitTransportLifeCycle();
    transfertest::signInAs(code);
    QVSingletonData::sharedManager().privateUserId = 1;  // uploads go to the user's own space
    m().setStorage(storage);
    m().setPicking(true);
    m().startAllTransportTask();
    // The lists come from the queue's lane: the stored queue is on main before anything reads it.
    EXPECT_TRUE(spinUntil([] { return m().isLoaded(); }, 30000));
}
inline void schedulerDown() {
    m().quitTransportLifeCycle();
    m().setPicking(false);
    m().setStorage(nullptr);
    apptest::drain();
    transfertest::signInAs(QString());
    QVSingletonData::sharedManager().privateUserId = 0;
}

inline QVFileInfoPtr entryOf(const QString &path, bool folder, qint64 size) {
    auto f = transfertest::entry(path, static_cast<uint64_t>(std::max<qint64>(size, 0)), folder);
    return f;
}

// Queues `entries` (type 1 up, 2 down) into `target`; the stored tasks.
inline QList<QVTaskInfoPtr> queueTasks(const QList<QVFileInfoPtr> &entries, int64_t type,
                                       const QString &target) {
    return transfertest::addAndWait(m(), entries, type,
                                    transfertest::entry(target, 0, true, type == 1 ? 1 : 0), 30000);
}

// At most one task per direction under way (checked, scanned or moving data).
inline bool onePerDirection() {
    for (int64_t type : {1, 2}) {
        int busy = 0;
        for (const QVTaskInfoPtr &t : m().rows(type))
            if (t->taskStatus == QVTransportTaskStatusTransport ||
                t->taskStatus == QVTransportTaskStatusPrepare)
                ++busy;
        if (busy > 1) return false;
    }
    return true;
}

// Test fixture: device, client and scheduler up; a local folder of the test's own.
class QueueOnEmulator : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_transfer_queue_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid() && localDir.isValid());
        device = std::make_unique<EmulatedDevice>(root.path().toStdString());
        ASSERT_TRUE(device->start()) << device->dev.last_error();
        QVPrivateTools::setProgressBoxHost(&box);
        ASSERT_TRUE(clientUp());
        up = true;
        storage = std::make_shared<QVNasStorageService>();
        schedulerUp(transfertest::freshCode(), storage);
    }
    void TearDown() override {
        if (!up) return;
        schedulerDown();
        clientDown();
        QVPrivateTools::setProgressBoxHost(nullptr);
        device->dev.stop();
        for (const auto &v : device->dev.violations()) ADD_FAILURE() << v.what << "\n" << v.request;
        device.reset();
    }

    QString devicePath(const QString &p) const { return root.path() + p; }
    QString local() const { return localDir.path(); }
    QVFileInfoPtr deviceEntry(const QString &path, bool folder = false, qint64 size = -1) const {
        return entryOf(path, folder, size >= 0 ? size : (folder ? 0 : QFileInfo(devicePath(path)).size()));
    }
    QVFileInfoPtr localEntry(const QString &path, bool folder = false) const {
        auto f = entryOf(folder ? path + "/" : path, folder, folder ? 0 : QFileInfo(path).size());
        f->name = QFileInfo(path).fileName();
        return f;
    }
    QList<QVTaskInfoPtr> queue(const QList<QVFileInfoPtr> &entries, int64_t type, const QString &target) {
        return queueTasks(entries, type, target);
    }
    // Spins until neither direction has an unfinished task, checking the slots on every turn.
    bool waitAllDone(int ms = 180000) {
        transfertest::settle(m());  // the commands given before are on the rows
        bool slotsOk = true;
        bool stuck = false;
        spinUntil(
            [&] {
                slotsOk = slotsOk && onePerDirection();
                // Done, or nothing left that could still move (every task paused, failed or clashing).
                stuck = true;
                for (int64_t type : {1, 2})
                    for (const auto &t : m().rows(type))
                        if (t->taskStatus <= 2 || t->taskStatus == 4) stuck = false;
                return stuck;
            },
            ms);
        const bool done = m().rows(1).isEmpty() && m().rows(2).isEmpty();
        EXPECT_TRUE(slotsOk) << "two tasks of one direction ran at once";
        if (!done)
            for (int64_t type : {1, 2})
                for (const auto &t : m().rows(type))
                    ADD_FAILURE() << "left: type " << type << " status " << t->taskStatus << " code "
                                  << t->taskErrorCode;
        return done;
    }
    // The failed files of a folder task as the queue holds them (main's rows carry only the counts).
    static QList<QVFolderTaskFileEntry> failedFilesOf(const QVTaskInfoPtr &task) {
        std::optional<QList<QVFolderTaskFileEntry>> got;
        QVTransferCommands::shared().failedFiles(task,
                                                 [&](QList<QVFolderTaskFileEntry> rows) { got = rows; });
        EXPECT_TRUE(spinUntil([&] { return got.has_value(); }, 30000));
        return got.value_or(QList<QVFolderTaskFileEntry>{});
    }
    static bool allAt(const QList<QVTaskInfoPtr> &tasks, int64_t status) {
        for (const QVTaskInfoPtr &t : tasks)
            if (t->taskStatus != status) return false;
        return true;
    }
    void expectOnePerDirection() { EXPECT_TRUE(onePerDirection()); }
    // One task per direction, which keeps its next file in flight beside the current one.
    void expectPeaksAtMostTwo() {
        EXPECT_LE(device->peak(106), 2u) << "downloads at once";
        EXPECT_LE(device->peak(107), 2u) << "uploads at once";
    }
    void failDownload(const QString &path, Fault f) { device->fail(106, path, f); }
    void failUpload(const QString &path, Fault f) { device->fail(107, path, f); }
    void clearFaults() { device->clearFaults(); }
    QStringList sentPaths() const { return device->sent(); }

    QTemporaryDir root, localDir;
    std::unique_ptr<EmulatedDevice> device;
    bool up = false;
    QuietBox box;
    QVNasStorageServicePtr storage;
};

}  // namespace queuee2e
