// The subtitle panel's work on a 3-hour SRT of 3,000 cues (one every 3.6 s, two lines each). One run prints:
//  1. Parse time, median and max of 10 parses (the panel parses on the work pool, off the main thread).
//  2. The cue lookup per playing second as the panel does it (a forward scan from the last hit), over the
//     whole 3 hours: median and worst per call, and the worst between two cues (limit: 2 µs per call).
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "players/logic/QVSubtitleParser.h"

namespace {

using Clock = std::chrono::steady_clock;

QString threeHourSrt() {
    QString s;
    for (int i = 0; i < 3000; ++i) {
        const int start = i * 36 / 10, end = start + 2;
        s += QString::asprintf(
            "%d\n%02d:%02d:%02d,250 --> %02d:%02d:%02d,900\nLine one of cue %d\n"
            "and its {\\i1}second{\\i0} line\n\n",
            i + 1, start / 3600, start / 60 % 60, start % 60, end / 3600, end / 60 % 60, end % 60, i + 1);
    }
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString text = threeHourSrt();
    std::vector<double> parses;
    QVSubtitleParseResult r;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Clock::now();
        r = QVSubtitleParser::parseWithString(text, QVSubtitleTypeSRT);
        parses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("parse: %lld cues from %lld characters: median %.1f ms, max %.1f ms\n",
                static_cast<long long>(r.beginTimeArray.size()), static_cast<long long>(text.size()),
                median(parses), *std::max_element(parses.begin(), parses.end()));

    // Every playing second of the 3 hours, as the panel asks; each call timed over 200 repetitions.
    std::vector<double> perCall;
    double worstMiss = 0;
    qsizetype point = 0;
    volatile qsizetype sink = 0;
    for (int sec = 0; sec < 3 * 3600; ++sec) {
        constexpr int kReps = 200;
        qsizetype hit = -1;
        const auto t0 = Clock::now();
        for (int k = 0; k < kReps; ++k) hit = r.indexForTime(float(sec), point);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps;
        sink = sink + hit;
        perCall.push_back(ns);
        if (hit >= 0)
            point = hit;
        else
            worstMiss = std::max(worstMiss, ns);
    }
    const double worst = *std::max_element(perCall.begin(), perCall.end());
    std::printf(
        "lookup per tick: median %.0f ns, worst %.0f ns, worst between cues %.0f ns (limit 2000 ns): %s\n",
        median(perCall), worst, worstMiss, worst <= 2000 ? "ok" : "OVER");
    return 0;
}
