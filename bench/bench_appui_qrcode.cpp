// The login window's QR code.
//  draw: qrImageForString for a 300-character URL at 200 px beside the bare work (QRcode_encodeString at
//        level H and a QImage filled module by module), blocks of each alternated; ratio of the medians
//        (target: at most 1.2).
//  gap:  the main thread's longest gap (a 1 ms heartbeat) while the login window opens on the scripted
//        framework, draws its code and replaces it five times (target: at most 16 ms).
//   bench_appui_qrcode [blocks per side]   (default 15)
#include <qrencode.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "login/QVLoginWindowController.h"
#include "login/logic/NSImage_QRCode.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "test_home.h"
#include "testing/FakeFramework.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerBlock = 40;
constexpr int kSize = 200;

// The prefix has 42 characters; 26 appends of 10 make 302, and truncate cuts that to exactly 300.
QString url300() {
    QString u = QStringLiteral("https://cloud.example/api/qr/login?authId=");
    while (u.size() < 300) u += QStringLiteral("Zx9Qw3Er7T");
    u.truncate(300);
    return u;
}

// The bare work: encode, then fill a QImage pixel by pixel from the modules.
QImage bare(const QByteArray &utf8) {
    // Version 0 lets the library choose the smallest symbol that fits at level H. The result
    // belongs to this function until QRcode_free below.
    QRcode *c = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (c == nullptr) return QImage();
    const int modules = c->width + 4;
    QImage img(kSize, kSize, QImage::Format_Grayscale8);
    for (int y = 0; y < kSize; ++y) {
        uchar *row = img.scanLine(y);
        // Scales the pixel to a module, then shifts by the two-module margin included in
        // `modules`. With a width of 89, modules is 93: rows 0 to 4 give -2 or -1 (margin), row 5
        // gives 0, row 199 gives 90, past the last module 88.
        const int my = y * modules / kSize - 2;
        for (int x = 0; x < kSize; ++x) {
            const int mx = x * modules / kSize - 2;
            // The range tests come first so that margin pixels never index data; the low bit of a
            // module's byte is its colour.
            const bool dark =
                my >= 0 && my < c->width && mx >= 0 && mx < c->width && (c->data[my * c->width + mx] & 1);
            row[x] = dark ? 0 : 255;
        }
    }
    QRcode_free(c);
    return img;
}

// Mean time per image over one block. The UTF-8 conversion precedes the clock, so the bare side is
// not charged for it. Summing the widths uses every result, and a null image adds 0.
double blockMs(bool ours, const QString &url) {
    const QByteArray utf8 = url.toUtf8();
    const auto t0 = Clock::now();
    qint64 sink = 0;
    for (int i = 0; i < kPerBlock; ++i) sink += (ours ? qrImageForString(url, kSize) : bare(utf8)).width();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kPerBlock;
    if (sink == 0) std::printf("nothing drawn\n");
    return ms;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value; v
// must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worstGapWhileDrawing(const QString &url) {
    FakeFramework fake;
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    QVSingletonData::sharedManager().resetForTests();
    QVariantMap session{{QStringLiteral("authUrl"), url},
                        {QStringLiteral("authId"), QStringLiteral("a")},
                        {QStringLiteral("expectTime"), 300}};
    fake.setDefaultAnswer("qvNasQRCodeServiceStartRequestCompletion",
                          FakeAnswer().withData(session).withDelay(20));
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    // The first gap counts from here. Beats arrive only while events are processed, so work that
    // blocks main shows up as a late beat.
    auto last = Clock::now();
    double worst = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    beat.start();
    // Gives up after 10 s, so a condition that never holds cannot hang the bench.
    const auto spin = [](const std::function<bool()> &cond) {
        const auto t0 = Clock::now();
        while (!cond() && Clock::now() - t0 < std::chrono::seconds(10))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    };
    {
        const auto c0 = Clock::now();
        QVLoginWindowController window;
        const auto c1 = Clock::now();
        window.show();
        QCoreApplication::processEvents();
        if (getenv("QV_BENCH_TRACE") != nullptr)
            std::printf("  construct %.2f ms, show and first events %.2f ms\n",
                        std::chrono::duration<double, std::milli>(c1 - c0).count(),
                        std::chrono::duration<double, std::milli>(Clock::now() - c1).count());
        QVLoginViewController *vc = window.contentViewController();
        spin([&] { return !vc->qrImage().isNull(); });
        for (int i = 0; i < 5; ++i) {
            // Read before the restart: the wait ends once listener calls exceed the start requests
            // made so far, for example at the second listener call after one start.
            const int calls = fake.callCount("qvNasQRCodeServiceStartRequestCompletion");
            vc->startQRCodeService();  // what the replacement timer does
            spin([&] { return fake.callCount("qvNasQRCodeServiceOpenAuthCodeListenerWithAuthId") > calls; });
        }
        window.close();
    }
    // Stopped before events are processed again, so the time since the last beat is not counted.
    beat.stop();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The manager outlives `fake`, a local, so its pointer is cleared before this function
    // returns.
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    QVSingletonData::sharedManager().resetForTests();
    return worst;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string h = enterPrivateHome("bench-qrcode");
    if (h.empty()) return 2;
    // Set before QApplication is constructed, so that Qt sees it at start-up.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int blocks = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 15;
    QApplication app(argc, argv);
    const QString url = url300();
    std::vector<double> ours, plain;
    for (int i = 0; i < 2 * blocks; ++i) {
        // Runs ours, plain, plain, ours, and so on: neither side always goes first, and each pair
        // adds one block to both.
        const bool oursFirst = (i / 2) % 2 == 0;
        ((i % 2 == 0) == oursFirst ? ours : plain).push_back(blockMs((i % 2 == 0) == oursFirst, url));
    }
    const double ratio = median(ours) / median(plain);
    std::printf(
        "draw 300 characters at %d px: qrImageForString median %.3f ms, bare %.3f ms, ratio %.2f (target <= "
        "1.2)\n",
        kSize, median(ours), median(plain), ratio);
    std::vector<double> gaps;
    for (int i = 0; i < 5; ++i) gaps.push_back(worstGapWhileDrawing(url));
    std::printf(
        "longest main-thread gap while opening, drawing and replacing the code: median %.2f ms, max %.2f ms "
        "(target <= 16)\n",
        median(gaps), *std::max_element(gaps.begin(), gaps.end()));
    // The exit code uses the median gap; the maximum is only printed.
    return ratio <= 1.2 && median(gaps) <= 16.0 ? 0 : 1;
}
