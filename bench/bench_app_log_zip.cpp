// The log archive: ZipFolder over 50 MB of log text beside `zip -r -6` of the same folder (wall time, runs
// alternating), and the main thread's longest gap (1 ms heartbeat) while ZipFolder runs on the work pool and
// its answer comes back, as the log upload does it.
// Targets: at most 1.2x zip's wall time; longest main-thread gap at most 16 ms.
//   bench_app_log_zip [MB] [runs]   (default 50, 3)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "logupload/logic/QVLogArchive.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? std::atoi(argv[1]) : 50;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    const QString logs = dir.filePath("Logs");
    QDir().mkpath(logs);
    // Log-like lines: a time, a level, a module and a varying message.
    QRandomGenerator rng(42);
    const char *words[] = {"connect", "listing", "page", "thumbnail", "upload", "download",
                           "tunnel",  "retry",   "done", "bucket",    "status", "token=<redacted>"};
    for (int f = 0; f < 10; ++f) {
        QFile out(QStringLiteral("%1/tessera.%2.log").arg(logs).arg(f));
        if (!out.open(QIODevice::WriteOnly)) return 1;
        qint64 written = 0;
        while (written < qint64(mb) * 1024 * 1024 / 10) {
            QByteArray line = QByteArray("[QV_APP][2026-12-12 09:") + QByteArray::number(rng.bounded(60)) +
                              ":" + QByteArray::number(rng.bounded(60)) + "][INFO] ";
            for (int w = 0; w < 8; ++w)
                line +=
                    QByteArray(words[rng.bounded(12)]) + " " + QByteArray::number(rng.bounded(100000)) + " ";
            line += "\n";
            written += out.write(line);
        }
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QString error;
        if (!ZipFolder::zip(logs, dir.filePath("ours.zip"), qint64(mb + 10) * 1024 * 1024, &error)) {
            std::printf("ZipFolder failed: %s\n", qPrintable(error));
            return 1;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        QFile::remove(dir.filePath("theirs.zip"));
        t.restart();
        QProcess zip;
        zip.setWorkingDirectory(logs);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-6"),
                                          dir.filePath("theirs.zip"), QStringLiteral(".")});
        zip.waitForFinished(-1);
        theirs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    std::printf(
        "%d MB of logs: ZipFolder median %.0f ms (%lld bytes), zip -r -6 median %.0f ms (%lld bytes), ratio "
        "%.2f\n",
        mb, a, QFile(dir.filePath("ours.zip")).size(), b, QFile(dir.filePath("theirs.zip")).size(), a / b);

    // The main thread's longest gap while the archive is made off it.
    QElapsedTimer beat;
    beat.start();
    qint64 last = 0, longest = 0;
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 now = beat.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    heart.start(1);
    std::atomic<bool> done{false};
    plat::WorkPool::global().async([&] {
        QString error;
        ZipFolder::zip(logs, dir.filePath("gap.zip"), qint64(mb + 10) * 1024 * 1024, &error);
        plat::MainQueue::post([&] { done = true; });
    });
    last = beat.nsecsElapsed();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("longest main-thread gap while zipping: %.2f ms\n", double(longest) / 1e6);
    return 0;
}
