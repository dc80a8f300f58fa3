// The main thread's longest gap during two file actions (target: at most 16 ms, one frame). A 1 ms
// heartbeat timer stamps every turn of the main loop; a run's figure is the longest time between two stamps,
// from the action's start until its rows or subtitles are in and the window has painted.
//
//  delete:    1,000 rows, one in every 100, leave a 100,000-entry list when the delete reports its end.
//    app:  the file list (QVFilesViewController over the scripted framework, offscreen), its delete action
//          with the operation's end reported, the entries removed by identity through its model and table.
//    bare: a QStandardItemModel of the same rows (name, size, date; the path under a role) in a QTableView,
//          the same rows found by their path and removed with removeRow, from the last up.
//  subtitles: 20 subtitle files of 500 KB beside a movie, served by a loopback server.
//    app:  the movie player's subtitle panel asking the file list's actions, which fetch and decode them
//          (switch on, the list of 20 shown).
//    bare: QNetworkAccessManager fetching the same 20 addresses, each decoded with QString::fromUtf8 on
//          the main thread, their names put in a QListWidget.
// Sides alternate (app, bare, bare, app, ...); every run is printed, then min/median/max per side.
//   bench_appui_file_action_gaps [runs per side]   (QV_BENCH_RUNS, default 5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Animations.h"
#include "bench_heartbeat.h"
#include "files/QVFileActions.h"
#include "files/QVFilesViewController.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasFileListInfo.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "players/ZRSubtitleBar.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 100'000;
constexpr int kDeleted = 1'000;
constexpr int kSubtitles = 20;
constexpr int kSubtitleBytes = 500 * 1024;
constexpr int64_t kPrivate = 2;

// Stamps every turn of the main loop; the longest distance between two stamps, and the most CPU time the
// main thread spent between two of them (the gap our own work makes, whatever the scheduler adds).
bool spinUntil(const std::function<bool()> &cond, int ms = 60000) {
    const auto t0 = Clock::now();
    while (!cond()) {
        if (Clock::now() - t0 > std::chrono::milliseconds(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A short idle spell after the action, so the repaint that follows it is measured too.
void settle() {
    spinUntil([] { return false; }, 30);
}

struct Run {
    double worstMs = 0;
    double busyMs = 0;
    double totalMs = 0;
    bool ok = false;
};

Run measured(Heartbeat &hb, const std::function<void()> &action, const std::function<bool()> &done) {
    Run r;
    settle();
    const auto t0 = Clock::now();
    hb.start();
    action();
    r.ok = spinUntil(done);
    settle();
    hb.stop();
    r.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.worstMs = hb.worstMs();
    r.busyMs = hb.worstBusyMs();
    return r;
}

QString entryName(int i) {
    return i % 5 == 0 ? QStringLiteral("Folder %1").arg(i) : QStringLiteral("IMG_%1.jpg").arg(i);
}

// ---- delete ----

FakeAnswer bigPage() {
    auto p = std::make_shared<QVNasFileListInfo>();
    p->fileList.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i % 5 == 0;
        e->name = entryName(i);
        e->path = QStringLiteral("/") + e->name;
        e->size = uint64_t(i) * 1031;
        e->date = 1'700'000'000 + uint64_t(i);
        e->userId = kPrivate;
        p->fileList.append(e);
    }
    p->count = p->totalCount = kEntries;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

QVFileInfoPtr rootFolder() {
    auto root = std::make_shared<QVFileInfo>();
    root->path = QStringLiteral("/");
    root->isFolder = true;
    root->userId = kPrivate;
    return root;
}

void prepareSession(FakeFramework &fake) {
    QVSingletonData &s = QVSingletonData::sharedManager();
    s.resetForTests();
    s.privateUserId = kPrivate;
    s.publicUserId = 1;
    fake.setStarted(true);
    fake.setSessionToken(77);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
}

void endSession() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    QVSingletonData::sharedManager().resetForTests();
}

Run appDelete(Heartbeat &hb, const FakeAnswer &page) {
    Run r;
    {
        FakeFramework fake;
        FakeDeleteOperations deletes;
        prepareSession(fake);
        fake.script("qvNasGetFileListWithStartIndex", page);
        QVFilesViewController list(QVFileListing::Root, rootFolder());
        list.resize(900, 640);
        list.viewDidLoad();
        list.show();
        if (!spinUntil([&] { return list.model()->entryCount() == kEntries + 1; })) return r;
        settle();
        QList<QVFileInfoPtr> doomed;
        for (int i = 0; i < kDeleted; ++i) doomed << list.model()->entry(1 + i * (kEntries / kDeleted) + 37);
        const int left = list.model()->entryCount() - kDeleted;
        r = measured(
            hb, [&] { list.fileActions()->startDeleteTask(doomed); },
            [&] { return list.model()->entryCount() == left; });
        r.ok = r.ok && list.model()->entry(1 + 37) != doomed.front();
    }
    endSession();
    return r;
}

Run bareDelete(Heartbeat &hb) {
    constexpr int kPathRole = Qt::UserRole + 1;
    QStandardItemModel model(0, 3);
    for (int i = 0; i < kEntries; ++i) {
        const QString name = entryName(i);
        auto *n = new QStandardItem(name);
        n->setData(QStringLiteral("/") + name, kPathRole);
        model.appendRow({n, new QStandardItem(QString::number(uint64_t(i) * 1031)),
                         new QStandardItem(QString::number(1'700'000'000 + i))});
    }
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.resize(900, 640);
    view.show();
    settle();
    QSet<QString> doomed;
    for (int i = 0; i < kDeleted; ++i)
        doomed.insert(QStringLiteral("/") + entryName(i * (kEntries / kDeleted) + 37));
    return measured(
        hb,
        [&] {
            QTimer::singleShot(0, [&] {
                for (int row = model.rowCount() - 1; row >= 0; --row)
                    if (doomed.contains(model.item(row)->data(kPathRole).toString())) model.removeRow(row);
            });
        },
        [&] { return model.rowCount() == kEntries - kDeleted; });
}

// ---- subtitles ----

// 500 KB of SRT cues, UTF-8, a little different per file.
QByteArray subtitleFile(int n) {
    QByteArray out;
    for (int i = 0; out.size() < kSubtitleBytes; ++i) {
        const int s = i * 3;
        out += QStringLiteral("%1\n%2:%3:%4,250 --> %2:%3:%5,900\nFile %6, cue %1: ünïcödé line\n\n")
                   .arg(i + 1)
                   .arg(s / 3600, 2, 10, QChar('0'))
                   .arg(s / 60 % 60, 2, 10, QChar('0'))
                   .arg(s % 60, 2, 10, QChar('0'))
                   .arg((s + 2) % 60, 2, 10, QChar('0'))
                   .arg(n)
                   .toUtf8();
    }
    out.truncate(kSubtitleBytes);
    return out;
}

// Serves the same body to every GET, on a thread of its own, one connection after the other.
class FileServer {
  public:
    explicit FileServer(QByteArray body) : m_body(std::move(body)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            std::perror("file server");
            std::exit(2);
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FileServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        for (std::thread &t : m_answers) t.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

  private:
    void serve() {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            m_answers.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size()))
            (void)::send(c, m_body.constData(), static_cast<size_t>(m_body.size()), MSG_NOSIGNAL);
        ::close(c);
    }
    QByteArray m_body;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_answers;  // touched by the accepting thread only, joined at the end
};

FakeAnswer movieFolder() {
    auto p = std::make_shared<QVNasFileListInfo>();
    auto add = [&](const QString &name) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = name;
        e->path = QStringLiteral("/") + name;
        e->size = kSubtitleBytes;
        e->userId = kPrivate;
        p->fileList.append(e);
    };
    add(QStringLiteral("Movie.mp4"));
    for (int i = 0; i < kSubtitles; ++i)
        add(QStringLiteral("Movie.part%1.srt").arg(i + 1, 2, 10, QChar('0')));
    p->count = p->totalCount = int32_t(p->fileList.size());
    return FakeAnswer().withData(QVariant::fromValue(p));
}

Run appSubtitles(Heartbeat &hb, uint16_t port) {
    Run r;
    {
        FakeFramework fake;
        prepareSession(fake);
        auto device = std::make_shared<QVNasDeviceInfo>();
        device->ip = QStringLiteral("127.0.0.1:%1").arg(port);
        QVSingletonData::sharedManager().setCurrentDeviceInfo(device);
        fake.script("qvNasGetFileListWithStartIndex", movieFolder());
        QVFilesViewController list(QVFileListing::Root, rootFolder());
        list.resize(900, 640);
        list.viewDidLoad();
        list.show();
        if (!spinUntil([&] { return list.model()->entryCount() == kSubtitles + 2; })) return r;
        ZRSubtitleBar bar;
        bar.setSubtitleDelegate(list.fileActions()->media());
        bar.resize(ZRSubtitleBar::kWidth, ZRSubtitleBar::kHeight);
        bar.show();
        r = measured(
            hb,
            [&] {
                bar.switchBtn()->setChecked(true);
                bar.changeSwitch();
            },
            [&] { return !bar.isLoadingSubTitle() && bar.sutitleBtns().size() == kSubtitles; });
        for (const auto &s : bar.mySubtitles()) r.ok = r.ok && s->subtitleStr.size() > kSubtitleBytes / 2;
    }
    endSession();
    return r;
}

Run bareSubtitles(Heartbeat &hb, uint16_t port) {
    QNetworkAccessManager nam;
    QListWidget panel;
    panel.resize(ZRSubtitleBar::kWidth, ZRSubtitleBar::kHeight);
    panel.show();
    int done = 0;
    bool ok = true;
    Run r = measured(
        hb,
        [&] {
            for (int i = 0; i < kSubtitles; ++i) {
                const QString name = QStringLiteral("Movie.part%1.srt").arg(i + 1, 2, 10, QChar('0'));
                QNetworkReply *reply = nam.get(
                    QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/2/%2").arg(port).arg(name))));
                QObject::connect(reply, &QNetworkReply::finished, [&, reply, name] {
                    reply->deleteLater();
                    const QString text = QString::fromUtf8(reply->readAll());
                    ok = ok && reply->error() == QNetworkReply::NoError && text.size() > kSubtitleBytes / 2;
                    panel.addItem(name);
                    ++done;
                });
            }
        },
        [&] { return done == kSubtitles; });
    r.ok = r.ok && ok;
    return r;
}

// ---- the table ----

void summary(const char *row, const char *side, const char *what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-9s %-4s %s ms: min %.2f  median %.2f  max %.2f\n", row, side, what, v.front(),
                v[v.size() / 2], v.back());
}

int runRow(const char *row, int runs, const std::function<Run()> &app, const std::function<Run()> &bare) {
    std::vector<double> appGaps, bareGaps, appBusy, bareBusy;
    int failures = 0;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool appSide = (i % 2 == 0) == ((i / 2) % 2 == 0);  // app, bare, bare, app, ...
        const Run r = appSide ? app() : bare();
        std::printf(
            "%-9s run %2d %-4s longest gap %7.2f ms, most CPU between beats %7.2f ms, action %8.1f ms%s\n",
            row, i / 2 + 1, appSide ? "app" : "bare", r.worstMs, r.busyMs, r.totalMs, r.ok ? "" : "  FAILED");
        std::fflush(stdout);
        if (!r.ok) ++failures;
        (appSide ? appGaps : bareGaps).push_back(r.worstMs);
        (appSide ? appBusy : bareBusy).push_back(r.busyMs);
    }
    summary(row, "app", "longest gap", appGaps);
    summary(row, "bare", "longest gap", bareGaps);
    summary(row, "app", "most CPU between beats", appBusy);
    summary(row, "bare", "most CPU between beats", bareBusy);
    std::sort(appGaps.begin(), appGaps.end());
    std::sort(bareGaps.begin(), bareGaps.end());
    std::printf(
        "%-9s ratio of medians app/bare %.2f; app target: longest gap at most 16 ms: %s (worst run %.2f "
        "ms)\n",
        row, appGaps[appGaps.size() / 2] / bareGaps[bareGaps.size() / 2],
        appGaps.back() <= 16.0 ? "met" : "MISSED", appGaps.back());
    return failures;
}

double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace

int main(int argc, char **argv) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (runs <= 0 && getenv("QV_BENCH_RUNS") != nullptr) runs = std::atoi(getenv("QV_BENCH_RUNS"));
    if (runs <= 0) runs = 5;
    const char *only = getenv("QV_BENCH_ROW");  // "delete" or "subtitles": that row alone

    QApplication app(argc, argv);
    appkit::Animations::setEnabled(false);
    std::printf("load average at the start %.1f on %u CPUs; %d runs a side\n", loadAverage(),
                std::thread::hardware_concurrency(), runs);
    Heartbeat hb;
    int failures = 0;
    if (only == nullptr || std::string(only) == "delete") {
        std::printf("delete: %d of %d rows, one in every %d\n", kDeleted, kEntries, kEntries / kDeleted);
        const FakeAnswer page = bigPage();
        failures += runRow(
            "delete", runs, [&] { return appDelete(hb, page); }, [&] { return bareDelete(hb); });
    }
    if (only == nullptr || std::string(only) == "subtitles") {
        FileServer server(subtitleFile(1));
        std::printf("subtitles: %d files of %d KB from 127.0.0.1:%u\n", kSubtitles, kSubtitleBytes / 1024,
                    server.port());
        failures += runRow(
            "subtitles", runs, [&] { return appSubtitles(hb, server.port()); },
            [&] { return bareSubtitles(hb, server.port()); });
    }
    std::printf("load average at the end %.1f (gaps beyond the CPU figure are the scheduler's)\n",
                loadAverage());
    plat::MainQueue::close();
    plat::WorkPool::global().waitForDone(10000);
    return failures == 0 ? 0 : 1;
}
