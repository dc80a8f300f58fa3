// The application's file entries. One run prints every round with min/median/max:
//  1. A 500-entry listing page (command 61) turned into QVFileInfos on the main thread (entries, path
//     fix, both date texts) at pages 1, 100 and 200 of a 100,000-entry folder, beside a bare conversion
//     into a plain struct with the same texts (Qt only, none of our code), pages and sides alternating:
//     p50 and p99 per page (limit: p99 at most 4 ms; page 200's p50 at most 1.1x page 1's).
//  2. RSS per entry at 100,000 entries: plain QVNasFileInfo against QVFileInfo before any text is read
//     (limit 1.3x), after the listing transform (two date texts) and after every text is read.
#include <malloc.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_proc.h"
#include "model/QVFileInfo.h"
#include "model/QVNasFileListInfo.h"
#include "platform/Log.h"
#include "session/QVSingletonInterfaceManage.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using benchproc::pctRounded;
using benchproc::rssKb;
constexpr int kEntries = 100000;
// 100,000 entries at 500 a page make exactly 200 pages, so page 200 is the last one and is full.
constexpr int kPage = 500;

// Indexed by the entry number modulo 10. The empty suffix sits at index 8, the same remainder that
// makes an entry a folder, so folders get no extension.
const char *const kSuffixes[] = {".mp4", ".jpg", ".docx", ".zip", ".mp3", ".txt", ".mkv", ".png", "", ".pdf"};

// Everything derives from the index, so each round sees identical data. Entry 13 is "entry
// 000013.zip" with size 102947 and date 1600000481. Even entries get a path without the leading
// slash, so half of them need the path fix. The user id is larger than 32 bits can hold.
QVNasFileInfoPtr makeEntry(int i) {
    auto e = std::make_shared<QVNasFileInfo>();
    e->isFolder = i % 10 == 8;
    e->name = QString::asprintf("entry %06d", i) + QLatin1String(kSuffixes[i % 10]);
    e->path = (i % 2 ? QStringLiteral("/photos/2024/") : QStringLiteral("photos/2024/")) + e->name;
    e->size = static_cast<uint64_t>(i) * 7919u;
    e->date = 1600000000u + static_cast<uint64_t>(i) * 37u;
    e->userId = 4294967297LL;
    return e;
}

// The baseline: the same entries into a plain struct with its type, fixed path and two date texts.
struct PlainEntry {
    QString name, path, createTime, modifyTime;
    int type = 0;
    uint64_t size = 0, date = 0;
};
// The comparison is case-sensitive, and names with no listed suffix, such as .docx, .txt and .pdf,
// end up as 4. Folders don't reach this function: the caller gives them 6 first.
int plainType(const QString &name) {
    if (name.endsWith(QLatin1String(".mp4")) || name.endsWith(QLatin1String(".mkv"))) return 1;
    if (name.endsWith(QLatin1String(".mp3"))) return 2;
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".png"))) return 3;
    if (name.endsWith(QLatin1String(".zip"))) return 5;
    return 4;
}
std::vector<PlainEntry> plainConvert(const QList<QVNasFileInfoPtr> &page) {
    // The zone and the locale are static, so only the first call pays for setting them up and
    // later pages measure the conversion alone.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    static const QLocale c = QLocale::c();
    std::vector<PlainEntry> out;
    out.reserve(static_cast<size_t>(page.size()));
    for (const QVNasFileInfoPtr &e : page) {
        PlainEntry p;
        p.name = e->name;
        p.path = e->path.startsWith('/') ? e->path : QLatin1Char('/') + e->path;
        p.type = e->isFolder ? 6 : plainType(e->name);
        p.size = e->size;
        p.date = e->date;
        const QDateTime d = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(e->date), zone);
        p.createTime = c.toString(d, QStringLiteral("yyyy-MM-dd"));
        p.modifyTime = c.toString(d, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        out.push_back(std::move(p));
    }
    return out;
}

// The response is assembled before the clock starts, so only the transform is timed. The list
// shares its data with the caller's page, and QList detaches on write, so replacing elements in
// the list leaves the page intact for the other side. The page also keeps the source entries
// alive, which keeps their destruction out of the timing.
double ours(const QList<QVNasFileInfoPtr> &page) {
    auto list = std::make_shared<QVNasFileListInfo>();
    list->fileList = page;
    list->count = kPage;
    list->totalCount = kEntries;
    auto r = std::make_shared<QVNasResponseInfo>();
    r->clientCommand = 61;
    r->responseData = QVariant::fromValue(list);
    const auto t0 = SteadyClock::now();
    QVSingletonInterfaceManage::qvNasTransformResponseData(r);
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    // Checked after the time is taken: a transform that lost or added entries would make the
    // figure meaningless, so the run stops.
    if (list->fileList.size() != page.size()) std::abort();
    return ms;
}

double bare(const QList<QVNasFileInfoPtr> &page) {
    const auto t0 = SteadyClock::now();
    const auto out = plainConvert(page);
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    // Using the result here also keeps the conversion from being dropped as unused work; the
    // output is freed only after the time has been read.
    if (out.size() != static_cast<size_t>(page.size())) std::abort();
    return ms;
}

void pages(int runs) {
    std::printf("== 500-entry page into QVFileInfos (61 transform) against a bare conversion, ms per page\n");
    std::vector<QVNasFileInfoPtr> folder;
    folder.reserve(kEntries);
    // The whole folder is built once and outlives all rounds, so creating entries is not part of
    // any timing.
    for (int i = 0; i < kEntries; ++i) folder.push_back(makeEntry(i));
    const int pageNumbers[] = {1, 100, 200};
    // First index is the position in pageNumbers, second the side: 0 for ours, 1 for the bare
    // conversion.
    std::vector<double> t[3][2];
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            const int p = pageNumbers[(k + run) % 3];  // the page order turns each round
            // The same rotated index picks the page and its result slot, so samples stay with
            // their page. Round 1 runs pages 100, 200, 1 and stores them at 1, 2, 0.
            const int idx = (k + run) % 3;
            QList<QVNasFileInfoPtr> page;
            page.reserve(kPage);
            // Pages count from 1: page 100 covers entries 49,500 to 49,999.
            for (int i = (p - 1) * kPage; i < p * kPage; ++i) page.append(folder[static_cast<size_t>(i)]);
            // Both sides read the same entries, so whichever runs second finds them warmer in the
            // cache. Odd rounds start with ours and even rounds with the bare side, to spread that
            // advantage.
            if (run % 2) {
                t[idx][0].push_back(ours(page));
                t[idx][1].push_back(bare(page));
            } else {
                t[idx][1].push_back(bare(page));
                t[idx][0].push_back(ours(page));
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int side = 0; side < 2; ++side) {
            std::printf("page %3d %-5s runs:", pageNumbers[k], side ? "bare" : "ours");
            for (size_t i = 0; i < t[k][side].size(); ++i)
                std::printf("%s%.3f", i % 20 == 0 ? "\n   " : " ", t[k][side][i]);
            std::printf("\npage %3d %-5s min %.3f median %.3f p99 %.3f max %.3f\n", pageNumbers[k],
                        side ? "bare" : "ours", pctRounded(t[k][side], 0), pctRounded(t[k][side], 0.5),
                        pctRounded(t[k][side], 0.99), pctRounded(t[k][side], 1));
        }
        std::printf("page %3d ours/bare p50 ratio %.2f\n", pageNumbers[k],
                    pctRounded(t[k][0], 0.5) / pctRounded(t[k][1], 0.5));
    }
    const double worstP99 =
        std::max({pctRounded(t[0][0], 0.99), pctRounded(t[1][0], 0.99), pctRounded(t[2][0], 0.99)});
    // Index 2 is page 200 and index 0 is page 1, so a value near 1 means the cost does not grow
    // with the position in the folder. The limits are only printed; they don't affect the exit
    // code.
    const double ratio = pctRounded(t[2][0], 0.5) / pctRounded(t[0][0], 0.5);
    std::printf("ours: worst p99 %.3f ms (limit 4) | page 200 p50 / page 1 p50 %.2f (limit 1.1)\n\n",
                worstP99, ratio);
}

void rss(int rounds) {
    std::printf("== RSS per entry at %d entries (bytes)\n", kEntries);
    std::vector<double> plainB, lazyB, transB, readB;
    for (int round = 0; round < rounds; ++round) {
        auto measurePlain = [&] {
            // Hands free heap pages back to the system first. Otherwise memory left from an
            // earlier measurement could be reused without raising RSS, and the entries would look
            // too small.
            malloc_trim(0);
            const long before = rssKb();
            std::vector<QVNasFileInfoPtr> v;
            v.reserve(kEntries);
            for (int i = 0; i < kEntries; ++i) v.push_back(makeEntry(i));
            // Read while the vector is still full. The growth includes the vector's own pointers:
            // 20,000 KB more for 100,000 entries gives 204.8 bytes each.
            const double b = static_cast<double>(rssKb() - before) * 1024.0 / kEntries;
            v.clear();
            v.shrink_to_fit();
            return b;
        };
        // The three figures are cumulative. They share one baseline and one set of records, so the
        // second includes the first and the third includes both. The order of the loops therefore
        // matters: reading a text earlier would move its cost into the wrong figure.
        auto measureOurs = [&](double *lazy, double *transformed, double *read) {
            malloc_trim(0);
            const long before = rssKb();
            std::vector<QVFileInfoPtr> v;
            v.reserve(kEntries);
            for (int i = 0; i < kEntries; ++i) v.push_back(QVFileInfo::shareFileInfo(makeEntry(i)));
            *lazy = static_cast<double>(rssKb() - before) * 1024.0 / kEntries;
            // The getters are called only for what they leave in memory, so their results are
            // discarded.
            for (const QVFileInfoPtr &f : v) {
                (void)f->create_time();
                (void)f->modify_time();
            }
            *transformed = static_cast<double>(rssKb() - before) * 1024.0 / kEntries;
            for (const QVFileInfoPtr &f : v) {
                (void)f->sizeStr();
                (void)f->cacheName();
                (void)f->default_imageName();
            }
            *read = static_cast<double>(rssKb() - before) * 1024.0 / kEntries;
        };
        double p, l, t, r;
        // The order of the two measurements alternates, so neither side always inherits the heap
        // state the other leaves behind.
        if (round % 2) {
            measureOurs(&l, &t, &r);
            malloc_trim(0);
            p = measurePlain();
        } else {
            p = measurePlain();
            malloc_trim(0);
            measureOurs(&l, &t, &r);
        }
        std::printf(
            "round %d: plain %.0f | QVFileInfo unread %.0f (%.2fx) | with date texts %.0f (%.2fx) | all "
            "texts read %.0f (%.2fx)\n",
            round, p, l, l / p, t, t / p, r, r / p);
        plainB.push_back(p);
        lazyB.push_back(l);
        transB.push_back(t);
        readB.push_back(r);
    }
    // Ratios are formed round by round before the median is taken, so each value is compared with
    // the plain figure of its own round: 300 against 200 bytes gives 1.50. Both vectors need the
    // same length. The plain row is divided by itself and prints 1.00.
    auto line = [](const char *what, const std::vector<double> &v, const std::vector<double> &base) {
        std::vector<double> ratio;
        for (size_t i = 0; i < v.size(); ++i) ratio.push_back(v[i] / base[i]);
        std::printf("%-24s bytes min %.0f median %.0f max %.0f | ratio min %.2f median %.2f max %.2f\n", what,
                    pctRounded(v, 0), pctRounded(v, 0.5), pctRounded(v, 1), pctRounded(ratio, 0),
                    pctRounded(ratio, 0.5), pctRounded(ratio, 1));
    };
    line("plain QVNasFileInfo", plainB, plainB);
    line("QVFileInfo unread", lazyB, plainB);
    line("QVFileInfo date texts", transB, plainB);
    line("QVFileInfo all texts", readB, plainB);
    std::printf("(limit: unread at most 1.3x plain)\n");
}

}  // namespace

int main(int argc, char **argv) {
    // A private HOME and XDG folders: reading the thumbnail texts creates cache folders.
    char tmpl[] = "/tmp/qv-bench-app-XXXXXX";
    // mkdtemp fills in the template in place and returns a pointer to it, so the buffer must live
    // as long as home is used, down to the removal at the end.
    const char *home = mkdtemp(tmpl);
    if (home == nullptr) return 2;
    // The environment is set before the application object exists and before any entry is created,
    // so cache, config and data paths resolve inside the temporary folder.
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);
    // atoi gives 0 for text that is not a number, which the lower bound raises to 10 runs, or to 1
    // round below.
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    pages(runs);
    rss(rounds);
    QDir(QString::fromUtf8(home)).removeRecursively();
    return 0;
}
